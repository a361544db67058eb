#pragma once
// Bounds on the connections the server holds, and the table that enforces them. Each
// connection is a thread with its own stack and up to four descriptors, so one device that
// opens connections without end could otherwise take the memory and the descriptors every
// other client and every received file needs.
//
// Bounds alone do not keep the server usable: 30 addresses that hold 64 connections each and
// reconnect whatever is closed fill 1,024 places for good. So places are kept back, and a full
// table makes room from whoever holds the most:
//   - the PC's own page (a loopback peer) may use every place; other addresses leave the last
//     kLoopbackRoom free for it;
//   - an address holding fewer than kFewConnections may use all but those; addresses holding more
//     leave kNewcomerRoom more free, so a device that just arrived gets in;
//   - when a newcomer finds no free place it may take one from the address that holds the most,
//     provided that address holds at least two more than the newcomer's: its silent connections
//     first (sent nothing since they were opened or last answered), oldest first, then those
//     stalled inside a request head, then those whose request is being served but that have
//     waited on their peer for stalledAfter with no byte moved (a body that stopped coming, a
//     reply nobody reads), the longest stalled first. A request being served that moves bytes,
//     or whose handler is at work, is never cut.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/thread_annotations.h"
#include "platform/socket.h"

namespace vq::http {

// Connections one peer address may hold at once. A browser opens at most 6 per host name, the
// page talks to a PC through at most two names (its address and "localhost"), and several
// browsers or devices behind one address (a NAT, a PC with two browsers) share the bound.
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
// Connections of all addresses at once: far more than a LAN of devices sending through their
// browsers uses, and few enough that their threads stay within tens of megabytes.
inline constexpr std::size_t kMaxConnections = 1024;
// Places only the PC itself may take: its page polls pending items, texts and history over a
// few connections; 16 lets it in from two or three tabs or browsers at once.
inline constexpr std::size_t kLoopbackRoom = 16;
// Places kept, beyond those, for addresses that hold few connections: ten devices that have just
// arrived, each with a browser's 6 connections.
inline constexpr std::size_t kNewcomerRoom = 64;
// An address holding fewer connections than this holds few: one browser's 6 to this PC, and two
// more for a second tab or a download.
inline constexpr std::size_t kFewConnections = 8;
// A connection being served that has waited this long on its peer with no byte moved either way
// may make room for a newcomer. On a LAN a body or a reply moves within milliseconds, and a
// sender held up by a lost segment on Wi-Fi goes on after a retransmission (200 ms at the least
// on Linux, a few of them in a row on a weak link); a second without a byte cuts only
// connections held still on purpose or forgotten, and only when a newcomer finds no place. With
// every place held by unread replies or by stalled bodies, a new address that asked again at
// once was answered within 0.9 s of the flood standing (bench/load).
inline constexpr std::chrono::milliseconds kStalledAfter{1000};
// Descriptors one connection may hold at once: its socket, an open file, and the two ends of
// the pipe that moves body bytes into a file.
inline constexpr std::size_t kDescriptorsPerConnection = 4;
// Descriptors kept for everything that is not a connection: the listener, the discovery
// sockets, settings and history files, standard streams, and what libraries open.
inline constexpr std::size_t kReservedDescriptors = 64;

// How many connections fit beside the reserved descriptors under a descriptor limit, at most
// kMaxConnections.
std::size_t connectionsWithin(std::size_t descriptorLimit);

struct ConnectionBounds {
  std::size_t perAddress = kMaxConnectionsPerAddress;
  std::size_t total = kMaxConnections;
  std::size_t loopbackRoom = kLoopbackRoom;
  std::size_t newcomerRoom = kNewcomerRoom;
  std::size_t few = kFewConnections;
  std::chrono::milliseconds stalledAfter = kStalledAfter;
};

// Where a connection is in its request cycle.
enum class ConnectionPhase {
  Silent,  // nothing received since it was opened, or since its last reply
  Head,    // a request head has begun and not ended
  Busy,    // a request is being served
};

// The connections being served, per peer address and in all. The accept loop admits each new
// connection here; the connection's thread tells each change of phase and leaves when it ends.
class ConnectionTable {
 public:
  using Id = std::uint64_t;

  explicit ConnectionTable(ConnectionBounds bounds) : bounds_(bounds) {}

  // Registers the socket for host (loopback: the peer is this PC), Silent, closing another
  // connection for room when needed (see the top of this file); nullopt when there is no room
  // (the caller refuses the connection). wait: what the connection's thread tells of its waits
  // on the peer (none: it is never taken for stalled); it must outlive the connection's entry.
  std::optional<Id> admit(platform::NativeSocket s, const std::string& host, bool loopback,
                          const platform::PeerWait* wait = nullptr);
  // The connection entered a phase. Returns false when it was shut down to make room: it must
  // end.
  bool setPhase(Id id, ConnectionPhase phase);
  // The connection ended; its socket is about to close.
  void leave(Id id);
  // Shuts down every connection's socket (the server stops).
  void shutdownAll();
  std::size_t size() const;
  // How many of them are silent (the ones a newcomer may displace first).
  std::size_t silentCount() const;
  // Whether at least half of the places are taken: heads then get a shorter time to arrive.
  bool crowded() const;

 private:
  struct Entry {
    platform::NativeSocket socket;
    std::string host;
    const platform::PeerWait* wait = nullptr;
    ConnectionPhase phase = ConnectionPhase::Silent;
    // When its last request began (its admission before the first): the one used least recently
    // goes first. A stamp taken when it becomes silent would order two connections by how soon
    // their threads ran after the reply, not by what their clients did.
    std::uint64_t lastUse = 0;
  };
  using Entries = std::map<Id, Entry>;
  // How a connection stands as one to displace for a newcomer; the lowest goes first.
  struct Standing {
    int kind = 0;  // 0 silent, 1 inside a head, 2 stalled while served
    std::int64_t stalledSince = 0;
    std::uint64_t lastUse = 0;
    bool reading = false;  // stalled waiting for bytes (not for room to send)
    bool operator<(const Standing& o) const {
      if (kind != o.kind) return kind < o.kind;
      if (stalledSince != o.stalledSince) return stalledSince < o.stalledSince;
      return lastUse < o.lastUse;
    }
  };
  // None when the connection may not be displaced.
  std::optional<Standing> standingOf(const Entry& e, platform::PeerWait::Clock::time_point now) const;

  std::size_t heldBy(const std::string& host) const REQUIRES(mu_);
  // A silent connection with bytes waiting unread has in truth begun its next request.
  bool reallySilent(Entries::iterator it) REQUIRES(mu_);
  // Shuts the oldest silent connection of host down; false when it has none.
  bool evictSilentOf(const std::string& host) REQUIRES(mu_);
  // Shuts down the connection to displace for a newcomer whose address holds own; false when no
  // address holds enough more.
  bool evictForNewcomer(std::size_t own) REQUIRES(mu_);
  void evict(Entries::iterator it) REQUIRES(mu_);

  const ConnectionBounds bounds_;
  mutable Mutex mu_;
  Entries entries_ GUARDED_BY(mu_);
  std::unordered_map<std::string, std::size_t> perHost_ GUARDED_BY(mu_);
  Id nextId_ GUARDED_BY(mu_) = 1;
  std::uint64_t useClock_ GUARDED_BY(mu_) = 0;
};

}  // namespace vq::http
