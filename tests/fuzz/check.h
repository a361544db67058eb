#pragma once
// The oracle of a fuzz target: a broken rule prints what broke, with the input's bytes where they
// help, and aborts, which libFuzzer and the replay both report as a failure.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vq::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* rule, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: broken rule: %s\n", file, line, rule);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail (%zu bytes): ", detail.size());
    for (unsigned char c : detail) {
      if (c >= 0x20 && c < 0x7f && c != '\\') std::fputc(c, stderr);
      else std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

}  // namespace vq::fuzz

// Checks a rule of the oracle; detail is any text that shows the case (a string or string_view).
#define VQ_FUZZ_CHECK(cond, detail)                                     \
  do {                                                                  \
    if (!(cond)) ::vq::fuzz::fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)
