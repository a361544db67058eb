#include "base/thread_annotations.h"
#include "platform/interface_watch.h"
#include "platform/retry.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
    ReaderLock lock(cacheMu_);
    return cached_;
  }

 private:
  bool pending() {
    char b;
    ssize_t n = retryOnInterrupt([&] { return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT); });
    if (n >= 0) return true;
    return errno == ENOBUFS;  // messages were lost: something changed
  }

  void refresh() {
    ++updating_;
    {
      LockGuard lock(refreshMu_);
      drain();
      auto fresh = enumerateInterfaces();
      WriterLock write(cacheMu_);
      cached_ = std::move(fresh);
      ready_ = true;
    }
    --updating_;
  }

  void drain() REQUIRES(refreshMu_) {
    char buf[8192];
    for (;;) {
      ssize_t n = retryOnInterrupt([&] { return ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT); });
      if (n >= 0 || errno == ENOBUFS) continue;
      return;
    }
  }

  int fd_ = -1;
  std::atomic<int> updating_{0};
  std::atomic<bool> ready_{false};
  // Order: refreshMu_, then cacheMu_.
  Mutex refreshMu_;
  SharedMutex cacheMu_ ACQUIRED_AFTER(refreshMu_);
  std::vector<NetworkInterface> cached_ GUARDED_BY(cacheMu_);
};

}  // namespace

std::vector<NetworkInterface> interfaces() {
  static InterfaceWatch watch;
  return watch.current();
}

}  // namespace vq::platform
