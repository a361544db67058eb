// The desktop functions on Windows: the file manager is "explorer", the log-on start entry is
// the "Velquora" value under the user's Run key, read and written with "reg".
#include "platform/platform.h"
#include "platform/reg_commands.h"

namespace vq::platform {

std::optional<std::string> openFolder(const std::string& path) { return startDetached(explorerCommand(path)); }

bool autostartEnabled() { return regQueryEnabled(runProgram(regQueryCommand())); }

std::optional<std::string> setAutostart(bool enabled, const std::string& exePath) {
  return regUpdateError(runProgram(enabled ? regAddCommand(exePath) : regDeleteCommand()));
}

}  // namespace vq::platform
