#pragma once
// The broadcaster: every 3 seconds, the first time at once, this PC's announce goes to the
// limited broadcast address and to the broadcast address of every subnet it is on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "discovery/udp_socket.h"
#include "platform/platform.h"

namespace vq {

struct DiscoveryContext;
class StopSignal;

inline constexpr std::chrono::seconds kAnnouncePeriod{3};

// The directed broadcast address (address OR NOT mask) of each IPv4 address with an IPv4 mask
// on the interfaces that are up and not loopback, in enumeration order, without duplicates.
std::vector<IPv4> subnetBroadcasts();
std::vector<IPv4> subnetBroadcastsOf(const std::vector<platform::NetworkInterface>& ifs);

// Where one cycle sends the announce: 255.255.255.255, then subnetBroadcasts() computed afresh.
std::vector<IPv4> announceTargets();

using AnnounceTargets = std::function<std::vector<IPv4>()>;

// Runs until stop fires (in the program: for the life of the process). Ends at once, silently,
// when its socket cannot be opened. Send errors are ignored; the next cycle tries again.
void discoveryBroadcast(DiscoveryContext& app, std::int64_t port, const StopSignal& stop,
                        const AnnounceTargets& targets = announceTargets);

}  // namespace vq
