/*
 * Escapes each line and adds its line feed before taking the lock, so only the sink call itself is
 * serialised.
 */
#include "services/console.h"

#include "base/unicode.h"
#include "platform/console.h"

namespace vq {

Console::Console() : sink_(platform::writeStdout) {}

Console::Console(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void Console::line(std::string_view text) {
  std::string l = unicode::escapeControls(text);
  l += '\n';
  LockGuard lock(mu_);
  sink_(l);
}

}  // namespace vq
