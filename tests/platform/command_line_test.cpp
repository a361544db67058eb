#include <gtest/gtest.h>

#include "platform/command_line.h"

using vq::platform::quoteWindowsArgument;
using vq::platform::windowsCommandLine;

TEST(WindowsCommandLine, EachArgumentSurvivesTheRuntimesSplitting) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  const Case cases[] = {
      {"reg", "reg"},
      {"", "\"\""},                                                          // still an argument
      {"HKCU\\Software\\Run", "HKCU\\Software\\Run"},                        // lone backslashes are literal
      {"C:\\My Files\\a.txt", "\"C:\\My Files\\a.txt\""},                    // a space groups
      {"a\tb", "\"a\tb\""},                                                  // so does a tab
      {"say \"hi\"", "\"say \\\"hi\\\"\""},                                  // a quote is escaped
      {"a\\\"b", "\"a\\\\\\\"b\""},                                          // a backslash before a quote doubles
      {"C:\\My Files\\", "\"C:\\My Files\\\\\""},                            // and before the closing quote
      {"\"C:\\\\Tools\\\\app.exe\"", "\"\\\"C:\\\\Tools\\\\app.exe\\\"\""},  // reg's quoted path
      {"\xe0\xa6\xab\xe0\xa6\xbe\xe0\xa6\x87\xe0\xa6\xb2", "\xe0\xa6\xab\xe0\xa6\xbe\xe0\xa6\x87\xe0\xa6\xb2"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, ArgumentsAreJoinedBySpaces) {
  EXPECT_EQ(windowsCommandLine({"rundll32", "url.dll,FileProtocolHandler", "http://localhost:8765"}),
            "rundll32 url.dll,FileProtocolHandler http://localhost:8765");
  EXPECT_EQ(windowsCommandLine({"explorer", "", "C:\\a b"}), "explorer \"\" \"C:\\a b\"");
  EXPECT_EQ(windowsCommandLine({}), "");
}
