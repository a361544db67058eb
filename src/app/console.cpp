/*
 * Ends each line with a line feed and hands it to the sink in one call under a lock.
 */
#include "app/console.h"

#include <unistd.h>

#include <cerrno>

namespace vq {

namespace {
void writeStdout(std::string_view s) {
  // One write may take just part of the text, so the rest is sent again.
  while (!s.empty()) {
    ssize_t w = ::write(1, s.data(), s.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(w));
  }
}
}  // namespace

Console::Console() : sink_(writeStdout) {}

Console::Console(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void Console::line(std::string_view text) {
  std::string l(text);
  l += '\n';
  // The sink runs under this lock, so it must not call line on the same Console.
  std::lock_guard lock(mu_);
  sink_(l);
}

}  // namespace vq
