/*
 * Makes the Linux system calls behind the socket: creating and binding it, sending one datagram
 * and taking one that has arrived.
 */
#include "platform/retry.h"
#include "platform/udp.h"

#include <cerrno>
#include <cstring>

#include "platform/socket_address.h"

namespace vq::platform {

std::optional<Socket> UdpSocket::bindBroadcast(int port, std::string& failure) {
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) {
    failure = "socket: " + socketErrorText(errno);
    return std::nullopt;
  }
  // No SO_REUSEADDR: a second copy on this PC must fail to bind the discovery port.
  int one = 1;
  // Without this option Linux refuses a send to a broadcast address.
  if (::setsockopt(s.native(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    failure = "setsockopt: " + socketErrorText(errno);
    return std::nullopt;
  }
  auto any = anyAddress(AF_INET, port);
  if (::bind(s.native(), any.get(), static_cast<socklen_t>(any.length)) != 0) {
    failure = "bind: " + socketErrorText(errno);
    return std::nullopt;
  }
  return s;
}

bool UdpSocket::sendTo(const IPv4& ip, std::int64_t port, std::string_view payload) const {
  if (port < 0 || port > 65535) return false;
  auto to = ipv4Address(ip.data(), static_cast<int>(port));
  const auto toLength = static_cast<socklen_t>(to.length);
  ssize_t n =
      retryOnInterrupt([&] { return ::sendto(s_.native(), payload.data(), payload.size(), 0, to.get(), toLength); });
  // An empty payload counts as sent: sendto returns 0, which equals its size.
  return n >= 0 && static_cast<std::size_t>(n) == payload.size();
}

UdpSocket::Take UdpSocket::takeOne(char* buf, std::size_t n, Datagram& out) const {
  sockaddr_in from{};
  iovec iov{buf, n};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // recvmsg reports truncation in msg_flags: 1500 bytes arriving for a 1024-byte buffer give got =
  // 1024 with MSG_TRUNC set.
  ssize_t got = ::recvmsg(s_.native(), &msg, 0);
  // Not retried here, since that could block where wake cannot end it; Again sends receive back to
  // its wait.
  if (got < 0) return errno == EINTR ? Take::Again : Take::Failed;
  out.size = static_cast<std::size_t>(got);
  out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  std::memcpy(out.from.data(), &from.sin_addr, 4);
  return Take::Datagram;
}

}  // namespace vq::platform
