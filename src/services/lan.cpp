/*
 * Reduces the platform's interface list to sorted dotted IPv4 texts, skipping interfaces that are
 * down or loopback, and separately makes random hex ids.
 */
#include "services/lan.h"

#include <algorithm>

#include "base/hex.h"

namespace vq {

std::optional<std::array<std::uint8_t, 4>> ipv4Of(const std::vector<std::uint8_t>& ip) {
  std::array<std::uint8_t, 4> a{};
  if (ip.size() == 4) {
    std::copy(ip.begin(), ip.end(), a.begin());
    return a;
  }
  if (ip.size() == 16) {
    // Ten zero bytes and two 0xff bytes mark an IPv4-mapped address; 16 bytes with any other start
    // give nullopt, so lanIPsOf leaves them out.
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(prefix, prefix + 12, ip.begin())) {
      std::copy(ip.begin() + 12, ip.end(), a.begin());
      return a;
    }
  }
  return std::nullopt;
}

std::string dotted(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::optional<std::vector<std::string>> lanIPsOf(const std::vector<platform::NetworkInterface>& ifs) {
  std::vector<std::string> out;
  for (const auto& ni : ifs) {
    if (!ni.up || ni.loopback) continue;
    for (const auto& a : ni.addresses) {
      if (a.mask.empty()) continue;
      if (auto v4 = ipv4Of(a.ip)) out.push_back(dotted(*v4));
    }
  }
  if (out.empty()) return std::nullopt;
  // Text order, not numeric: "10." sorts before "9.". The result does not depend on the order in
  // which interfaces are listed.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::vector<std::string>> lanIPs() { return lanIPsOf(platform::interfaces()); }

std::string randomID() {
  std::uint8_t b[8];
  platform::randomBytes(b, sizeof b);
  return hexLower(b, sizeof b);
}

}  // namespace vq
