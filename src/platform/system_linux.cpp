// System facts on Linux and other POSIX systems.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <map>

#include "platform/files.h"
#include "platform/interface_watch.h"
#include "platform/platform.h"
#include "platform/xdg_user_dirs.h"

namespace vq::platform {
// Answers questions about the machine and the user from environment variables, /proc and C library
// calls, keeping no state between calls. The folder lookups build on each other: the downloads
// folder needs the home folder first, then a user-dirs.dirs file in the config folder, which may
// itself lie under home. A failed system lookup shows as an empty optional, string or list. The
// interface listing folds the system's per-address records into one entry per interface name.
const char* osName() { return "linux"; }
}  // namespace vq::platform

namespace vq::platform {

std::optional<std::string> homeDir() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return std::string(h);
}

std::optional<std::string> userConfigDir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x) {
    // Gives no folder at all here, without falling back to ~/.config; downloadsDir then goes
    // straight to ~/Downloads.
    if (x[0] != '/') return std::nullopt;  // a relative $XDG_CONFIG_HOME is not used
    return std::string(x);
  }
  auto home = homeDir();
  if (!home) return std::nullopt;
  return *home + "/.config";
}

std::optional<std::string> executablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating zero, so the string's length must come from n.
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string hostName() {
  // The zero fill and the byte held back from gethostname keep the name terminated even if it
  // fills the space offered.
  char buf[HOST_NAME_MAX + 2] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::optional<std::string> downloadsDir() {
  auto home = homeDir();
  if (!home) return std::nullopt;
  if (auto config = userConfigDir()) {
    if (auto text = readWholeFile(*config + "/user-dirs.dirs")) {
      if (auto dir = xdgUserDir(*text, "XDG_DOWNLOAD_DIR", *home)) return dir;
    }
  }
  return *home + "/Downloads";
}

// Programs are installed into folders of the system (/usr/bin), which are no place for a
// user's files.
bool programFolderHoldsData() { return false; }

std::optional<std::string> workingDir() {
  char buf[PATH_MAX + 1];
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> driveWorkingDir(char) { return std::nullopt; }

std::vector<NetworkInterface> enumerateInterfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::map<std::string, std::size_t> byName;
  // getifaddrs repeats an interface for each of its addresses. The map holds indexes because
  // push_back may move the elements of out; for the same reason a returned reference is good only
  // until the next call.
  auto entryFor = [&](const ifaddrs* ifa) -> NetworkInterface& {
    auto it = byName.find(ifa->ifa_name);
    if (it != byName.end()) return out[it->second];
    NetworkInterface ni;
    ni.name = ifa->ifa_name;
    ni.up = (ifa->ifa_flags & IFF_UP) != 0;
    ni.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    byName[ni.name] = out.size();
    out.push_back(std::move(ni));
    return out.back();
  };
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    NetworkInterface& ni = entryFor(ifa);
    // The entry is made before this check, so an interface without an address is still listed.
    if (!ifa->ifa_addr) continue;
    InterfaceAddress a;
    int family = ifa->ifa_addr->sa_family;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      auto* p = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
      a.ip.assign(p, p + 4);
      if (ifa->ifa_netmask) {
        auto* m = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask);
        auto* mp = reinterpret_cast<const std::uint8_t*>(&m->sin_addr);
        a.mask.assign(mp, mp + 4);
      }
    } else if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      a.ip.assign(in6->sin6_addr.s6_addr, in6->sin6_addr.s6_addr + 16);
      if (ifa->ifa_netmask) {
        auto* m = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_netmask);
        a.mask.assign(m->sin6_addr.s6_addr, m->sin6_addr.s6_addr + 16);
      }
    } else {
      // Other families, such as AF_PACKET, add no address, but their interface stays in the list.
      continue;
    }
    ni.addresses.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace vq::platform
