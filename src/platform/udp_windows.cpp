#include "platform/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <cstring>

namespace vq::platform {

std::optional<UdpSocket> UdpSocket::open(std::int64_t port, std::string& error) {
  std::string where = "listen udp4 0.0.0.0:" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) {
    error = where + "invalid port";
    return std::nullopt;
  }
  prepareSockets();
  Socket s(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s) {
    error = where + "socket: " + socketErrorText(WSAGetLastError());
    return std::nullopt;
  }
  SOCKET raw = static_cast<SOCKET>(s.native());
  // The port is this socket's alone: a second copy on this PC must fail to bind it, which on
  // Windows takes the exclusive-use option.
  BOOL one = TRUE;
  if (::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) != 0 ||
      ::setsockopt(raw, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    error = where + "setsockopt: " + socketErrorText(WSAGetLastError());
    return std::nullopt;
  }
  // Otherwise an ICMP "port unreachable" answering an earlier send fails the next receive
  // with a reset, which would end the listener.
  BOOL off = FALSE;
  DWORD unused = 0;
  ::WSAIoctl(raw, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &unused, nullptr, nullptr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<u_short>(port));
  if (::bind(raw, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error = where + "bind: " + socketErrorText(WSAGetLastError());
    return std::nullopt;
  }
  return UdpSocket(std::move(s));
}

bool UdpSocket::sendTo(const IPv4& ip, std::int64_t port, std::string_view payload) const {
  if (port < 0 || port > 65535) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, ip.data(), 4);
  a.sin_port = htons(static_cast<u_short>(port));
  int n = ::sendto(static_cast<SOCKET>(s_.native()), payload.data(), static_cast<int>(payload.size()), 0,
                   reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n != SOCKET_ERROR && static_cast<std::size_t>(n) == payload.size();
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
    int fromLen = sizeof from;
    int got = ::recvfrom(static_cast<SOCKET>(s_.native()), buf, static_cast<int>(n), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
    out.truncated = false;
    if (got == SOCKET_ERROR) {
      int err = WSAGetLastError();
      if (err == WSAEINTR || err == WSAECONNRESET) continue;
      // A datagram longer than the buffer: its start is stored, the rest dropped.
      if (err != WSAEMSGSIZE) return Received::Failed;
      got = static_cast<int>(n);
      out.truncated = true;
    }
    out.size = static_cast<std::size_t>(got);
    std::memcpy(out.from.data(), &from.sin_addr, 4);
    return Received::Datagram;
  }
}

}  // namespace vq::platform
