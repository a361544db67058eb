// The desktop functions on Windows: the browser is opened through "rundll32", the file manager
// is "explorer", the log-on start entry is a value under the user's Run key, read and written
// with "reg".
#include "platform/platform.h"
#include "platform/reg_commands.h"

namespace vq::platform {

Status openFolder(const std::string& path) { return startDetached(explorerCommand(path)); }

// rundll32 hands the URL to the protocol's registered handler, the default browser for http.
void openURL(const std::string& url) { (void)startDetached(browserCommand(url)); }

bool autostartEnabled(const AutostartEntry& entry) {
  return regQueryEnabled(runProgram(regQueryCommand(entry.name)), entry.name);
}

Status setAutostart(bool enabled, const std::string& exePath, const AutostartEntry& entry) {
  return regUpdateStatus(runProgram(enabled ? regAddCommand(exePath, entry) : regDeleteCommand(entry.name)));
}

}  // namespace vq::platform
