#pragma once
// Socket addresses for the socket files of this folder only: the structures and calls are the
// same on both systems, only the headers that declare them differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string>

namespace vq::platform {

struct SocketAddress {
  sockaddr_storage storage{};
  int length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// "host:port" of an address, IPv6 hosts in brackets, IPv4-mapped IPv6 addresses as plain IPv4;
// empty for another family or a length too short for it.
std::string addressText(const sockaddr_storage& ss, std::size_t length);
// The port of an IPv4 or IPv6 address.
int portOf(const sockaddr_storage& ss);
// A numeric IPv6 ("::1") or IPv4 ("127.0.0.1") address at port; nullopt for anything else.
std::optional<SocketAddress> numericAddress(const std::string& ip, int port);
// Every local address of the family (AF_INET or AF_INET6) at port.
SocketAddress anyAddress(int family, int port);
// ip (4 bytes, network order) at port.
SocketAddress ipv4Address(const std::uint8_t* ip, int port);

}  // namespace vq::platform
