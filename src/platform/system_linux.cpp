// System facts and processes on Linux and other POSIX systems.
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/platform.h"
#include "platform/interface_watch.h"

extern char** environ;

namespace vq::platform {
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
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 2] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::optional<std::string> workingDir() {
  char buf[PATH_MAX + 1];
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

std::vector<NetworkInterface> enumerateInterfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::map<std::string, std::size_t> byName;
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
      continue;
    }
    ni.addresses.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

namespace {

std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> p;
  for (const auto& a : argv) p.push_back(const_cast<char*>(a.c_str()));
  p.push_back(nullptr);
  return p;
}

}  // namespace

std::optional<std::string> startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("no program");
  auto args = argvPointers(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The opened program must not write into our console report.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return "exec: \"" + argv[0] + "\": " + errorText(err);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

RunResult runProgram(const std::vector<std::string>& argv) {
  RunResult r;
  if (argv.empty()) {
    r.error = "no program";
    return r;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.error = errorText(errno);
    return r;
  }
  auto args = argvPointers(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    r.error = "exec: \"" + argv[0] + "\": " + errorText(err);
    return r;
  }
  r.started = true;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      r.error = errorText(errno);
      return r;
    }
  }
  if (WIFEXITED(status)) {
    r.exitStatus = WEXITSTATUS(status);
  } else {
    r.exitStatus = -1;
    r.error = "signal: killed";
  }
  return r;
}

void openURL(const std::string& url) { (void)startDetached({"xdg-open", url}); }

std::string errorText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] + 32);
  }
  return s;
}

}  // namespace vq::platform
