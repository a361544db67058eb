#include "platform/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vq::platform {

std::optional<UdpSocket> UdpSocket::open(std::int64_t port, std::string& error) {
  std::string where = "listen udp4 0.0.0.0:" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) {
    error = where + "invalid port";
    return std::nullopt;
  }
  prepareSockets();
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) {
    error = where + "socket: " + socketErrorText(errno);
    return std::nullopt;
  }
  // No SO_REUSEADDR: a second copy on this PC must fail to bind the discovery port.
  int one = 1;
  if (::setsockopt(s.native(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    error = where + "setsockopt: " + socketErrorText(errno);
    return std::nullopt;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s.native(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error = where + "bind: " + socketErrorText(errno);
    return std::nullopt;
  }
  return UdpSocket(std::move(s));
}

bool UdpSocket::sendTo(const IPv4& ip, std::int64_t port, std::string_view payload) const {
  if (port < 0 || port > 65535) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, ip.data(), 4);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  for (;;) {
    ssize_t n = ::sendto(s_.native(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n >= 0) return static_cast<std::size_t>(n) == payload.size();
    if (errno != EINTR) return false;
  }
}

UdpSocket::Received UdpSocket::receive(char* buf, std::size_t n, Datagram& out, const Wakeup* wake) const {
  for (;;) {
    switch (waitReadable(s_.native(), std::chrono::milliseconds(-1), wake)) {
      case Readiness::Woken: return Received::Stopped;
      case Readiness::Failed: return Received::Failed;
      case Readiness::TimedOut: continue;
      case Readiness::Readable: break;
    }
    sockaddr_in from{};
    iovec iov{buf, n};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t got = ::recvmsg(s_.native(), &msg, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Received::Failed;
    }
    out.size = static_cast<std::size_t>(got);
    out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    std::memcpy(out.from.data(), &from.sin_addr, 4);
    return Received::Datagram;
  }
}

}  // namespace vq::platform
