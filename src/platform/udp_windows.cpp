#include "platform/udp.h"

#include "platform/socket_address.h"

#include <mswsock.h>

#include <cstring>

namespace vq::platform {

std::optional<Socket> UdpSocket::bindBroadcast(int port, std::string& failure) {
  Socket s(
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s) {
    failure = "socket: " + socketErrorText(WSAGetLastError());
    return std::nullopt;
  }
  SOCKET raw = static_cast<SOCKET>(s.native());
  // The port is this socket's alone: a second copy on this PC must fail to bind it, which on
  // Windows takes the exclusive-use option.
  BOOL one = TRUE;
  if (::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) != 0 ||
      ::setsockopt(raw, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    failure = "setsockopt: " + socketErrorText(WSAGetLastError());
    return std::nullopt;
  }
  // Otherwise an ICMP "port unreachable" answering an earlier send fails the next receive
  // with a reset, which would end the listener.
  BOOL off = FALSE;
  DWORD unused = 0;
  ::WSAIoctl(raw, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &unused, nullptr, nullptr);
  auto any = anyAddress(AF_INET, port);
  if (::bind(raw, any.get(), any.length) != 0) {
    failure = "bind: " + socketErrorText(WSAGetLastError());
    return std::nullopt;
  }
  return s;
}

bool UdpSocket::sendTo(const IPv4& ip, std::int64_t port, std::string_view payload) const {
  if (port < 0 || port > 65535) return false;
  auto to = ipv4Address(ip.data(), static_cast<int>(port));
  int n = ::sendto(static_cast<SOCKET>(s_.native()), payload.data(), static_cast<int>(payload.size()), 0, to.get(),
                   to.length);
  return n != SOCKET_ERROR && static_cast<std::size_t>(n) == payload.size();
}

UdpSocket::Take UdpSocket::takeOne(char* buf, std::size_t n, Datagram& out) const {
  sockaddr_in from{};
  int fromLen = sizeof from;
  int got = ::recvfrom(static_cast<SOCKET>(s_.native()), buf, static_cast<int>(n), 0,
                       reinterpret_cast<sockaddr*>(&from), &fromLen);
  out.truncated = false;
  if (got == SOCKET_ERROR) {
    int err = WSAGetLastError();
    if (err == WSAEINTR || err == WSAECONNRESET) return Take::Again;
    // A datagram longer than the buffer: its start is stored, the rest dropped.
    if (err != WSAEMSGSIZE) return Take::Failed;
    got = static_cast<int>(n);
    out.truncated = true;
  }
  out.size = static_cast<std::size_t>(got);
  std::memcpy(out.from.data(), &from.sin_addr, 4);
  return Take::Datagram;
}

}  // namespace vq::platform
