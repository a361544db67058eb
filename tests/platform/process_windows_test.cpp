// Programs started on Windows: these use cmd and reg, which exist only there. The autostart
// test writes and then removes the "Velquora" value of the current user's Run key.
#include <gtest/gtest.h>

#include "platform/error_windows.h"
#include "platform/platform.h"

using namespace vq::platform;

TEST(WindowsProcess, RunsToTheEndWithOutputAndStatus) {
  auto r = runProgram({"cmd", "/c", "echo two words&& exit 3"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exitStatus, 3);
  EXPECT_NE(r->output.find("two words"), std::string::npos) << r->output;

  auto missing = runProgram({"velquora-no-such-program", "x"});
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("exec: \"velquora-no-such-program\": ", 0), 0u) << missing.error();
  auto detached = startDetached({"velquora-no-such-program"});
  EXPECT_FALSE(detached.ok());
}

TEST(WindowsProcess, AutostartEntryThroughReg) {
  const std::string exe = "C:\\Program Files\\Velquora App\\velquora.exe";
  const AutostartEntry entry{"Velquora", "velquora", "", {"-no-open"}};
  auto on = setAutostart(true, exe, entry);
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_TRUE(autostartEnabled(entry));
  // The data is one argument: the path in quotes with its backslashes doubled.
  auto query =
      runProgram({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Velquora"});
  ASSERT_TRUE(query.ok()) << query.error();
  EXPECT_NE(query->output.find("\"C:\\\\Program Files\\\\Velquora App\\\\velquora.exe\""), std::string::npos)
      << query->output;
  auto off = setAutostart(false, exe, entry);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(autostartEnabled(entry));
  // Removing a value that is not there makes reg fail, and the route says so.
  EXPECT_EQ(setAutostart(false, exe, entry).error(), "exit status 1");
}

TEST(WindowsSystem, FactsComeThroughTheWideCalls) {
  EXPECT_STREQ(osName(), "windows");
  auto exe = executablePath();
  ASSERT_TRUE(exe);
  ASSERT_GE(exe->size(), 18u) << *exe;
  EXPECT_EQ(exe->substr(exe->size() - 18), "velquora_tests.exe") << *exe;
  auto config = userConfigDir();
  ASSERT_TRUE(config);
  ASSERT_GE(config->size(), 3u);
  EXPECT_EQ(config->substr(1, 2), ":\\") << *config;
  EXPECT_FALSE(hostName().empty());
  // The wording is the system's ("access is denied" on Windows, "access denied" under Wine);
  // its form is the program's: lower case first, no full stop or line end.
  const unsigned long kAccessDenied = 5;
  std::string text = windowsErrorText(kAccessDenied);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(0, 6), "access") << text;
  EXPECT_EQ(text.find_first_of(".\r\n"), std::string::npos) << text;
  // A code without a message is still shown as something.
  EXPECT_EQ(windowsErrorText(0x2000ABCDul), "error 536914893");
}
