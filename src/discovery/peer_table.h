#pragma once
// The other copies heard on the network: one record per announced id, replaced by each newer
// announce, pruned when listed once more than 10 seconds have passed since it was heard.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "discovery/announce.h"

namespace vq {

inline constexpr std::chrono::seconds kPeerLiveness{10};
// Anyone on the network can send announces under ever new ids. Past this many records, expired
// ones are swept out as new ids arrive (the list shows the same), and once this many live
// records are held a further new id is not taken in; known ids are always updated.
inline constexpr std::size_t kPeerSweepAt = 256;
inline constexpr std::size_t kMaxPeers = 4096;

struct Peer {
  std::string ID;
  std::string Name;
  std::string IP;  // the datagram's source address, never taken from the announce
  std::int64_t Port = 0;
  std::string Version;
  json::Time LastSeen;
  std::chrono::steady_clock::time_point seenAt;  // the same instant on the monotonic clock
};

// id, name, ip, port, version (left out when empty), LastSeen.
json::Value toJson(const Peer& p);

class PeerTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The clock is the monotonic one; tests pass their own to age records without sleeping.
  explicit PeerTable(Clock now = [] { return std::chrono::steady_clock::now(); });

  // Puts a new record for the announced id, heard now from ip, in place of any older one.
  // False when a new id finds the table full of live records.
  bool record(const Announce& a, const std::string& ip);

  // The records heard within the last 10 seconds, sorted by name in byte order; older ones are
  // dropped from the table on the way. Records are never changed once stored, so the caller
  // may read them after the lock is released.
  std::vector<std::shared_ptr<const Peer>> livePeers();

 private:
  // Drops the records older than the liveness window; the caller holds mu_.
  void sweepLocked(std::chrono::steady_clock::time_point now) REQUIRES(mu_);

  Clock now_;
  Mutex mu_;
  std::map<std::string, std::shared_ptr<const Peer>> peerTable GUARDED_BY(mu_);
};

}  // namespace vq
