#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vq {

// This PC's LAN IPv4 addresses (up, not loopback), dotted, sorted as texts; nullopt (written
// as null) when there are none. Enumerated afresh on every call.
std::optional<std::vector<std::string>> lanIPs();
// The same from a given interface list.
std::optional<std::vector<std::string>> lanIPsOf(const std::vector<platform::NetworkInterface>& ifs);

// The IPv4 form of an interface address: 4 bytes, or the last 4 of an IPv4-mapped IPv6 address.
std::optional<std::array<std::uint8_t, 4>> ipv4Of(const std::vector<std::uint8_t>& ip);
std::string dotted(const std::array<std::uint8_t, 4>& a);

// 16 lowercase hex digits from 8 random bytes.
std::string randomID();

}  // namespace vq
