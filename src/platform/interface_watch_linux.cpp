#include "platform/interface_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace vq::platform {
namespace {

class InterfaceWatch {
 public:
  InterfaceWatch() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    a.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~InterfaceWatch() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::vector<NetworkInterface> current() {
    if (fd_ < 0) return enumerateInterfaces();
    // A queued message is only peeked at here; it is consumed inside refresh() after
    // updating_ went up, so a caller that finds the queue already empty but a refresh under
    // way waits for that refresh instead of taking the old list.
    if (!ready_.load() || pending() || updating_.load() > 0) refresh();
    std::shared_lock lock(cacheMu_);
    return cached_;
  }

 private:
  bool pending() {
    char b;
    for (;;) {
      ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n >= 0) return true;
      if (errno == EINTR) continue;
      return errno == ENOBUFS;  // messages were lost: something changed
    }
  }

  void refresh() {
    ++updating_;
    {
      std::lock_guard lock(refreshMu_);
      drain();
      auto fresh = enumerateInterfaces();
      std::unique_lock write(cacheMu_);
      cached_ = std::move(fresh);
      ready_ = true;
    }
    --updating_;
  }

  void drain() {
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n >= 0 || errno == EINTR || errno == ENOBUFS) continue;
      return;
    }
  }

  int fd_ = -1;
  std::atomic<int> updating_{0};
  std::atomic<bool> ready_{false};
  std::mutex refreshMu_;
  std::shared_mutex cacheMu_;
  std::vector<NetworkInterface> cached_;
};

}  // namespace

std::vector<NetworkInterface> interfaces() {
  static InterfaceWatch watch;
  return watch.current();
}

}  // namespace vq::platform
