/*
 * Opens an IPv4 datagram socket bound to all local interfaces, sends single datagrams from it and
 * waits for incoming ones until a second descriptor ends the wait. A socket is handed out only
 * once it is bound; a failure on the way returns nothing and leaves the reason in error.
 */
#include "discovery/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace vq {

std::optional<UdpSocket> UdpSocket::open(std::int64_t port, std::string& error) {
  std::string where = "listen udp4 0.0.0.0:" + std::to_string(port) + ": ";
  // Checked before the cast to 16 bits, which would turn 65537 into port 1.
  if (port < 0 || port > 65535) {
    error = where + "invalid port";
    return std::nullopt;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = where + "socket: " + platform::errorText(errno);
    return std::nullopt;
  }
  // No SO_REUSEADDR: a second copy on this PC must fail to bind the discovery port.
  int one = 1;
  // Without this option the kernel refuses to send to a broadcast address.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    error = where + "setsockopt: " + platform::errorText(errno);
    ::close(fd);
    return std::nullopt;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error = where + "bind: " + platform::errorText(errno);
    ::close(fd);
    return std::nullopt;
  }
  return UdpSocket(fd);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the kernel, so after opening with port 0 it gives the port really assigned; 0 means the
// query failed.
int UdpSocket::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool UdpSocket::sendTo(const IPv4& ip, std::int64_t port, std::string_view payload) const {
  if (port < 0 || port > 65535) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, ip.data(), 4);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  for (;;) {
    ssize_t n = ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n >= 0) return static_cast<std::size_t>(n) == payload.size();
    if (errno != EINTR) return false;
  }
}

UdpSocket::Received UdpSocket::receive(char* buf, std::size_t n, Datagram& out, int wakeFd) const {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(p, wakeFd >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Received::Failed;
    }
    // Looked at first, so a stop wins even while datagrams keep arriving.
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) return Received::Stopped;
    // Error states go on to recvmsg as well, so that it can report them instead of poll returning
    // at once forever.
    if (!(p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) continue;
    sockaddr_in from{};
    iovec iov{buf, n};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t got = ::recvmsg(fd_, &msg, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Received::Failed;
    }
    out.size = static_cast<std::size_t>(got);
    // A datagram longer than n loses its tail: with n 512, one of 600 bytes gives size 512 and
    // truncated set.
    out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    std::memcpy(out.from.data(), &from.sin_addr, 4);
    return Received::Datagram;
  }
}

}  // namespace vq
