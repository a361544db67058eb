// The desktop functions on freedesktop systems: the file manager is whatever "xdg-open" picks,
// the log-on start entry is an XDG autostart desktop entry.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/xdg_autostart.h"
#include "util/fspath.h"

namespace vq::platform {
namespace {

// Writes the file whole through path + ".tmp" and a rename, with the reason on failure.
std::optional<std::string> replaceFile(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "open " + tmp + ": " + errorText(errno);
  std::size_t at = 0;
  while (at < data.size()) {
    ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return "write " + tmp + ": " + errorText(err);
    }
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return "close " + tmp + ": " + errorText(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return "rename " + tmp + " " + path + ": " + errorText(err);
  }
  return std::nullopt;
}

}  // namespace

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
  if (auto err = fspath::mkdirAll(fspath::dir(*path))) return err;
  return replaceFile(*path, *text);
}

}  // namespace vq::platform
#endif
