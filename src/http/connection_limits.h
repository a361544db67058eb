#pragma once
// Bounds on the connections the server holds, and the table that enforces them. Each
// connection is a thread with its own stack and up to four descriptors, so one device that
// opens connections without end could otherwise take the memory and the descriptors every
// other client and every received file needs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/socket.h"

namespace vq::http {

// Connections one peer address may hold at once. A browser opens at most 6 per host name, the
// page talks to a PC through at most two names (its address and "localhost"), and several
// browsers or devices behind one address (a NAT, a PC with two browsers) share the bound.
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
// Connections of all addresses at once: far more than a LAN of devices sending through their
// browsers uses, and few enough that their threads stay within tens of megabytes.
inline constexpr std::size_t kMaxConnections = 1024;
// Descriptors one connection may hold at once: its socket, an open file, and the two ends of
// the pipe that moves body bytes into a file.
inline constexpr std::size_t kDescriptorsPerConnection = 4;
// Descriptors kept for everything that is not a connection: the listener, the discovery
// sockets, settings and history files, standard streams, and what libraries open.
inline constexpr std::size_t kReservedDescriptors = 64;

// How many connections fit beside the reserved descriptors under a descriptor limit, at most
// kMaxConnections.
std::size_t connectionsWithin(std::size_t descriptorLimit);

// The connections being served, per peer address and in all. The accept loop admits each new
// connection here; the connection's thread tells when it waits idle between requests and
// leaves when it ends. When a bound is reached, the idle kept-alive connection used least
// recently (of that address for the per-address bound, of any for the total) is shut down to
// make room; a connection with a request in progress is never cut.
class ConnectionTable {
 public:
  using Id = std::uint64_t;

  ConnectionTable(std::size_t perAddress, std::size_t total) : perAddress_(perAddress), total_(total) {}

  // Registers the socket for host, closing idle connections for room when needed; nullopt when there
  // is no room (the caller refuses the connection).
  std::optional<Id> admit(platform::NativeSocket s, const std::string& host);
  // The connection waits for the first byte of its next request (idle = true) or has one
  // (false). Returns false when the connection was shut down to make room: it must end.
  bool setIdle(Id id, bool idle);
  // The connection ended; its socket is about to close.
  void leave(Id id);
  // Shuts down every connection's socket (the server stops).
  void shutdownAll();
  std::size_t size() const;
  // How many of them wait idle between requests.
  std::size_t idleCount() const;

 private:
  struct Entry {
    platform::NativeSocket socket;
    std::string host;
    bool idle = false;
    // When its last request began (its admission before the first): of the idle connections the
    // one used least recently goes first. A stamp taken when it becomes idle would order two
    // connections by how soon their threads ran after the reply, not by what their clients did.
    std::uint64_t lastUse = 0;
  };
  // Shuts the oldest idle connection down (of host only, when given); false when none is idle.
  bool evictOldestIdle(const std::string* host);

  const std::size_t perAddress_;
  const std::size_t total_;
  mutable std::mutex mu_;
  std::map<Id, Entry> entries_;
  std::unordered_map<std::string, std::size_t> perHost_;
  Id nextId_ = 1;
  std::uint64_t useClock_ = 0;
};

}  // namespace vq::http
