#pragma once
// The console window the program reports into. Its lines are UTF-8 (a device name in Bengali,
// the dash of the first line); a Windows console shows them only when told so, while a pipe or
// file takes the bytes as they are.
#include <string_view>

namespace vq::platform {

// Makes the console show UTF-8 text written through the C library too (the option parser's
// messages on standard error). Call once, before anything is printed.
void setUpConsole();
// Writes UTF-8 text to standard output, whole and unbuffered; a failed write is dropped (the
// console is the report of last resort, there is nowhere else to tell).
void writeStdout(std::string_view utf8);

}  // namespace vq::platform
