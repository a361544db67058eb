// Checked on Windows only: the quoting is read back by the system's own splitter,
// CommandLineToArgvW, which follows the same rules as the C runtime of the started program.
#include <gtest/gtest.h>

// windows.h first, in a block of its own: the headers after it use its types.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/wide_windows.h"

namespace {
// The arguments the system finds in a command line, the program's name first.
std::vector<std::wstring> split(const std::string& line) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(vq::platform::widen(line).c_str(), &n);
  std::vector<std::wstring> out;
  if (!argv) return out;
  for (int i = 0; i < n; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}
}  // namespace

TEST(WindowsCommandLineRoundTrip, EveryShortMixOfBackslashesQuotesAndSpaces) {
  // Every text of up to four characters from the ones that matter to the splitter.
  const std::string alphabet = "\\\" a";
  std::vector<std::string> args = {""};
  for (std::size_t start = 0, len = 0; len < 4; ++len) {
    std::size_t end = args.size();
    for (std::size_t i = start; i < end; ++i) {
      for (char c : alphabet) args.push_back(args[i] + c);
    }
    start = end;
  }
  for (const auto& arg : args) {
    auto got = split(vq::platform::windowsCommandLine({"prog", arg, "next"}));
    ASSERT_EQ(got.size(), 3u) << "[" << arg << "]";
    EXPECT_EQ(vq::platform::narrow(got[1]), arg);
    EXPECT_EQ(got[2], L"next") << "[" << arg << "]";
  }
}
