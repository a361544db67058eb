#pragma once
// The interface list is read from the kernel only when it may have changed: a routing socket
// subscribed to link and address changes tells us, and every call first looks whether the
// kernel queued such a message. A change made before a call is therefore always seen by it,
// while an unchanged list costs one system call instead of a full enumeration.
#include <vector>

#include "platform/platform.h"

namespace vq::platform {

// The uncached enumeration (getifaddrs).
std::vector<NetworkInterface> enumerateInterfaces();

}  // namespace vq::platform
