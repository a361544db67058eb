#pragma once
// The interface list is read from the system only when it may have changed: the system tells of
// link and address changes (Linux: a routing socket, every call first looking whether the kernel
// queued such a message, so a change made before a call is always seen by it; Windows: an
// interface change notification), while an unchanged list costs next to nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vq::platform {

// The uncached enumeration (getifaddrs, GetAdaptersAddresses).
std::vector<NetworkInterface> enumerateInterfaces();

// The network mask of a prefix length in an address of `bytes` bytes (4 or 16): 24 in 4 bytes
// is 255.255.255.0. A prefix longer than the address gives all ones.
std::vector<std::uint8_t> maskOfPrefix(unsigned prefixBits, std::size_t bytes);

}  // namespace vq::platform
