// The desktop functions on freedesktop systems: the file manager is whatever "xdg-open" picks,
// the log-on start entry is an XDG autostart desktop entry.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/xdg_autostart.h"
#include "util/fspath.h"

namespace vq::platform {
std::optional<std::string> openFolder(const std::string& path) {
  // The folder is the only argument; no shell sees it.
  return startDetached({"xdg-open", path});
}

bool autostartEnabled() {
  auto path = autostartEntryPath();
  if (!path) return false;
  auto text = fspath::readFile(*path);
  return text && text->find("Velquora") != std::string::npos;
}

std::optional<std::string> setAutostart(bool enabled, const std::string& exePath) {
  auto path = autostartEntryPath();
  if (!path) return std::string("configuration folder unknown");
  if (!enabled) {
    // Removing an entry that is not there leaves the wanted state: not an error.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return "remove " + *path + ": " + errorText(errno);
    return std::nullopt;
  }
  if (exePath.empty()) return std::string("executable path unknown");
  auto text = autostartEntryText(exePath);
  if (!text) return "executable path " + exePath + " cannot be written in a desktop entry";
  if (Status made = fspath::mkdirAll(fspath::dir(*path)); !made.ok()) return made.error();
  if (auto saved = fspath::writeFileAtomically(*path, *text); !saved.ok()) return saved.error();
  return std::nullopt;
}

}  // namespace vq::platform
