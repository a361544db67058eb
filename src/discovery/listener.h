#pragma once
// The listener: takes in the announces of the other copies and keeps peerTable up to date.
#include <cstddef>
#include <cstdint>

namespace vq {

struct DiscoveryContext;
class StopSignal;

inline constexpr std::size_t kAnnounceBuffer = 2048;
inline constexpr const char* kDiscoveryOffNote = "Note: could not listen for other PCs (discovery off):";

// A TCP port a page can be reached at: 1 to 65,535. An announce of any other number (0, -1,
// 65,536) could only make a card whose address is not one.
inline bool isTcpPort(std::int64_t port) { return port >= 1 && port <= 65535; }

// Runs until stop fires (in the program: for the life of the process). When the port cannot
// be bound it prints the discovery-off note and ends; after a receive error it ends silently.
void discoveryListen(DiscoveryContext& app, std::int64_t port, const StopSignal& stop);

}  // namespace vq
