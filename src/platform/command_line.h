#pragma once
// How an argument vector becomes one Windows command line. A Windows program receives its
// arguments as a single text and splits it itself, by the rules of the Microsoft C runtime
// (CommandLineToArgvW): white space separates arguments, double quotes group them, and
// backslashes are literal unless they come before a double quote. Pure text work, so it is
// checked on every system.
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

// One argument written so that the C runtime's splitting gives it back unchanged.
std::string quoteWindowsArgument(std::string_view arg);
// The arguments, each quoted as needed, separated by single spaces.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace vq::platform
