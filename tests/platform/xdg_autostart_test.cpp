/*
 * Checks two string builders for a freedesktop autostart entry: the quoting of the program's path
 * for the Exec line, and the whole entry text, which uses that same quoted form. Both give nullopt
 * for a path they cannot write.
 */
#include <gtest/gtest.h>

#include "platform/xdg_autostart.h"

using vq::platform::desktopExecArgument;

TEST(XdgAutostart, ExecArgumentQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  };
  for (Case c : {Case{"/opt/velquora/velquora", R"("/opt/velquora/velquora")"},
                 {"/home/me/My Apps/velquora", R"("/home/me/My Apps/velquora")"},
                 {"/a/b$c", R"("/a/b\\$c")"},
                 {"/a/b\"c", R"("/a/b\\"c")"},
                 {"/a/b`c`", R"("/a/b\\`c\\`")"},
                 {"/a/b\\c", R"("/a/b\\\\c")"},
                 {"/a/100%/v", R"("/a/100%%/v")"},
                 {"/a/it's;<x>|&*?#~", R"("/a/it's;<x>|&*?#~")"},
                 {"/a/new\nline\ttab", R"("/a/new\nline\ttab")"},
                 {"/a/\xE0\xA6\x95", "\"/a/\xE0\xA6\x95\""}}) {
    EXPECT_EQ(desktopExecArgument(c.path), std::optional<std::string>(c.exec)) << c.path;
  }
  // Newline and tab have escapes of their own, but the byte 0x01 has none, so there is no argument
  // at all.
  EXPECT_EQ(desktopExecArgument("/a/\x01"), std::nullopt);
}

// The entry is written from what the program passes in: its name, comment and options.
TEST(XdgAutostart, EntryTextIsTheGivenEntry) {
  const vq::platform::AutostartEntry entry{"Other Tool", "other-tool", "Does other things", {"-quiet", "-x"}};
  EXPECT_EQ(vq::platform::autostartEntryText("/opt/o", entry),
            std::optional<std::string>("[Desktop Entry]\nType=Application\nName=Other Tool\nComment=Does other things\n"
                                       "Exec=\"/opt/o\" -quiet -x\nTerminal=true\nX-GNOME-Autostart-enabled=true\n"));
  EXPECT_EQ(vq::platform::autostartEntryText("/a/\x01", entry), std::nullopt);
}
