// Where a freedesktop user's Downloads folder is, as user-dirs.dirs says.
#include <gtest/gtest.h>

#include "platform/xdg_user_dirs.h"

using vq::platform::xdgUserDir;

TEST(XdgUserDirs, DownloadFolderFromTheUsersFile) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/rina/Downloads"},
      // A Spanish desktop, written the way the tool writes it, comment and neighbours included.
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n",
       "/home/rina/Descargas"},
      {"XDG_DOWNLOAD_DIR=\"/srv/in box\"", "/srv/in box"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"/\"\n", "/home/rina/a \"b\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/home/rina/two"},  // the last counts
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},  // switched off: the home folder itself
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},      // relative: not of the file's forms
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},    // unquoted
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},  // no closing quote
      {"XDG_DOWNLOAD_DIRS=\"$HOME/x\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xdgUserDir(c.text, "XDG_DOWNLOAD_DIR", "/home/rina"), c.want) << c.text;
  }
}
