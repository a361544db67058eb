#include "http/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vq::http {

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t Socket::readSome(void* buf, std::size_t n, boost::system::error_code& ec) {
  ec = {};
  for (;;) {
    int timeoutMs = -1;
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      if (left <= 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      timeoutMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (idle_.count() > 0) {
      int idleMs = static_cast<int>(idle_.count());
      timeoutMs = timeoutMs < 0 ? idleMs : std::min(timeoutMs, idleMs);
    }
    if (timeoutMs >= 0) {
      // Bytes that are already here need no wait: on a kept-alive connection the next request
      // usually is, and the poll() would only cost a system call.
      ssize_t ready = ::recv(fd_, buf, n, MSG_DONTWAIT);
      if (ready > 0) return static_cast<std::size_t>(ready);
      if (ready == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, timeoutMs);
      if (r < 0) {
        if (errno == EINTR) continue;
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      if (r == 0) {
        if (deadline_ && Clock::now() < *deadline_ && idle_.count() == 0) continue;
        ec = boost::asio::error::timed_out;
        return 0;
      }
    }
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    ec.assign(errno, boost::system::system_category());
    return 0;
  }
}

bool Socket::writeAll(const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Socket::writeParts(const std::string_view* parts, std::size_t count) {
  std::vector<iovec> iov;
  iov.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!parts[i].empty()) iov.push_back({const_cast<char*>(parts[i].data()), parts[i].size()});
  }
  std::size_t at = 0;
  while (at < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + at;
    msg.msg_iovlen = std::min<std::size_t>(iov.size() - at, IOV_MAX);
    ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(w);
    while (at < iov.size() && left >= iov[at].iov_len) {
      left -= iov[at].iov_len;
      ++at;
    }
    if (at < iov.size() && left > 0) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
      iov[at].iov_len -= left;
    }
  }
  return true;
}

bool Socket::sendFile(int fileFd, std::uint64_t offset, std::uint64_t length) {
  off_t off = static_cast<off_t>(offset);
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    ssize_t w = ::sendfile(fd_, fileFd, &off, want);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (w == 0) return false;  // the file is shorter than promised
    length -= static_cast<std::uint64_t>(w);
  }
  return true;
}

void Socket::setCork(bool on) {
  int v = on ? 1 : 0;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

void Socket::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void Socket::shutdownBoth() { ::shutdown(fd_, SHUT_RDWR); }

std::string peerAddressText(const void* sa, unsigned length) {
  char host[INET6_ADDRSTRLEN] = {0};
  const auto* base = static_cast<const sockaddr*>(sa);
  if (base->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = static_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (base->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* in6 = static_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, host, sizeof host);
      return std::string(host) + ":" + std::to_string(ntohs(in6->sin6_port));
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "";
}

}  // namespace vq::http
