// The desktop functions on freedesktop systems: the browser and the file manager are whatever
// "xdg-open" picks, the log-on start entry is an XDG autostart desktop entry.
#include <unistd.h>

#include <cerrno>

#include "platform/fspath.h"
#include "platform/platform.h"
#include "platform/xdg_autostart.h"

namespace vq::platform {

void openURL(const std::string& url) { (void)startDetached({"xdg-open", url}); }

Status openFolder(const std::string& path) {
  // The folder is the only argument; no shell sees it.
  return startDetached({"xdg-open", path});
}

bool autostartEnabled(const AutostartEntry& entry) {
  auto path = autostartEntryPath(entry.id);
  if (!path || entry.name.empty()) return false;
  auto text = fspath::readFile(*path);
  return text && text->find(entry.name) != std::string::npos;
}

Status setAutostart(bool enabled, const std::string& exePath, const AutostartEntry& entry) {
  auto path = autostartEntryPath(entry.id);
  if (!path) return Status::failure("configuration folder unknown");
  if (!enabled) {
    // Removing an entry that is not there leaves the wanted state: not an error.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
      return Status::failure("remove " + *path + ": " + errorText(errno));
    }
    return Status::success();
  }
  if (exePath.empty()) return Status::failure("executable path unknown");
  auto text = autostartEntryText(exePath, entry);
  if (!text) return Status::failure("executable path " + exePath + " cannot be written in a desktop entry");
  if (Status made = fspath::mkdirAll(fspath::dir(*path)); !made.ok()) return made;
  return fspath::writeFileAtomically(*path, *text);
}

}  // namespace vq::platform
