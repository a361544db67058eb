// The console on Windows. A console window is given UTF-16 through WriteConsoleW, which shows
// every character whatever the console's code page; a pipe or file gets the UTF-8 bytes as they
// are, since whoever reads it reads UTF-8.
#include <windows.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/wide_windows.h"

namespace vq::platform {
namespace {
// WriteConsoleW and WriteFile take a 32-bit count, and a console accepts only so much per call;
// a line is written in pieces of at most this many units.
constexpr std::size_t kMaxWritePiece = 16 * 1024;
}  // namespace

void setUpConsole() {
  // Text that reaches the console through the C library (the option parser's usage on standard
  // error) is UTF-8 as well.
  SetConsoleOutputCP(CP_UTF8);
}

void writeStdout(std::string_view utf8) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    std::wstring wide = widen(utf8);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD piece = static_cast<DWORD>(std::min(rest.size(), kMaxWritePiece));
      if (!WriteConsoleW(out, rest.data(), piece, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  while (!utf8.empty()) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min(utf8.size(), kMaxWritePiece));
    if (!WriteFile(out, utf8.data(), piece, &written, nullptr) || written == 0) return;
    utf8.remove_prefix(written);
  }
}

}  // namespace vq::platform
