/*
 * Converts between address text, ports and the system's socket address structures. anyAddress is
 * the base: it fills in family, port and length, and numericAddress and ipv4Address then overwrite
 * only the address bytes of its result. Ports are in host order in parameters and results, and in
 * network order inside the storage.
 */
#include "platform/socket_address.h"

#include <cstring>

#include "platform/socket.h"

namespace vq::platform {

std::string addressText(const sockaddr_storage& ss, std::size_t length) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (ss.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      // A mapped address is ten zero bytes, two 0xFF bytes and then the four IPv4 bytes, so the
      // IPv4 part starts at byte 12.
      inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, host, sizeof host);
      return std::string(host) + ":" + std::to_string(ntohs(in6.sin6_port));
    }
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  return "";
}

// A family other than AF_INET6 is read as IPv4, so a zeroed storage gives 0.
int portOf(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}

std::optional<SocketAddress> numericAddress(const std::string& ip, int port) {
  if (auto v6 = parseIPv6(ip)) {
    SocketAddress a = anyAddress(AF_INET6, port);
    std::memcpy(&reinterpret_cast<sockaddr_in6&>(a.storage).sin6_addr, v6->data(), 16);
    return a;
  }
  SocketAddress a = anyAddress(AF_INET, port);
  if (inet_pton(AF_INET, ip.c_str(), &reinterpret_cast<sockaddr_in&>(a.storage).sin_addr) != 1) return std::nullopt;
  return a;
}

SocketAddress anyAddress(int family, int port) {
  SocketAddress a;
  // The cast keeps the low 16 bits: 65536 would become 0, which asks for a system-chosen port when
  // bound. Range checks belong to the caller, as in listenTCP.
  auto p = htons(static_cast<std::uint16_t>(port));
  if (family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(a.storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_any;
    in6.sin6_port = p;
    a.length = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(a.storage);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_ANY);
    in.sin_port = p;
    a.length = sizeof in;
  }
  return a;
}

SocketAddress ipv4Address(const std::uint8_t* ip, int port) {
  SocketAddress a = anyAddress(AF_INET, port);
  std::memcpy(&reinterpret_cast<sockaddr_in&>(a.storage).sin_addr, ip, 4);
  return a;
}

std::optional<std::array<std::uint8_t, 16>> parseIPv6(const std::string& text) {
  prepareSockets();
  in6_addr a{};
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> out;
  std::memcpy(out.data(), a.s6_addr, 16);
  return out;
}

}  // namespace vq::platform
