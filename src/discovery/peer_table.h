#pragma once
// The other copies heard on the network: one record per announced id and the address it was
// heard from, replaced by each newer announce of that id from that address, pruned when listed
// once more than 10 seconds have passed since it was heard.
//
// An id is not a proof of anything: any device can announce another PC's id. So an id heard from
// a second address is a second record beside the first, never in its place; the listing marks
// the later one, and once the first has gone quiet for 10 seconds the other stands alone (a PC
// whose address changed comes back).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/held_places.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "discovery/announce.h"

namespace vq {

inline constexpr std::chrono::seconds kPeerLiveness{10};
// Ids one address may have in the table. A PC runs one copy of the program, which announces one
// id; a copy started again announces a new id while its old one is still heard for up to 10 s,
// and a second copy on the same PC (it cannot listen, but it announces) does the same: 4 is a PC
// with two copies both just restarted. A device that announces ever new ids holds 4 records, and
// a PC started meanwhile is listed beside it. Known records are always updated.
inline constexpr std::size_t kMaxPeerIdsPerAddress = 4;
// All addresses together. A record is at most a few KiB (an announce fits in 2,048 bytes), so a
// full table is about 10 MiB; the page draws every live record on each 5-second poll.
inline constexpr std::size_t kMaxPeers = 4096;
// Records kept for addresses that hold fewer than 2, that is PCs heard for the first time: when
// many addresses each hold several ids, the last 256 places still take the PCs of a whole /24
// subnet one id each.
inline constexpr PlaceBounds kPeerBounds{kMaxPeerIdsPerAddress, kMaxPeers, 0, 256, 2};

struct Peer {
  std::string ID;
  std::string Name;  // as announced, without what would reorder or hide text (unicode::cleanName)
  std::string IP;    // the datagram's source address, never taken from the announce
  std::int64_t Port = 0;
  std::string Version;
  json::Time LastSeen;
  std::chrono::steady_clock::time_point seenAt;     // the same instant on the monotonic clock
  std::chrono::steady_clock::time_point firstSeen;  // the first announce of this id from this address
  std::string skeleton;                             // unicode::nameSkeleton of Name
  bool mixedScripts = false;                        // unicode::mixesScripts of Name
};

// What a listing knows of a record beside the record itself.
struct PeerMarks {
  // Another address announced this id first and still announces it.
  bool sameId = false;
  // A PC at another address, or this PC, goes by a name that looks the same.
  bool sameName = false;
};

// id, name, ip, port, version (left out when empty), LastSeen; then, each only when true,
// sameId, sameName and mixedScripts.
json::Value toJson(const Peer& p, const PeerMarks& marks = {});

class PeerTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The clock is the monotonic one; tests pass their own to age records without sleeping.
  explicit PeerTable(Clock now = [] { return std::chrono::steady_clock::now(); });

  // Puts a new record for the announced id heard now from ip, in place of the one of that id
  // from that address. False when a new record finds no room under kPeerBounds.
  bool record(const Announce& a, const std::string& ip);

  // The records heard within the last 10 seconds, sorted by name in byte order (records of one
  // name by the time they were first heard); older ones are dropped from the table on the way.
  // Records are never changed once stored, so the caller may read them after the lock is
  // released.
  std::vector<std::shared_ptr<const Peer>> livePeers();

 private:
  // Drops the records older than the liveness window, when there can be any.
  void sweepLocked(std::chrono::steady_clock::time_point now) REQUIRES(mu_);

  Clock now_;
  Mutex mu_;
  // Keyed by id, then address.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const Peer>> peerTable GUARDED_BY(mu_);
  HeldPlaces held_ GUARDED_BY(mu_) = HeldPlaces(kPeerBounds);  // records per address
  // No record was heard before this: until it is more than kPeerLiveness ago, a sweep has
  // nothing to drop. Updates only make records younger, so it stays true between sweeps.
  std::chrono::steady_clock::time_point oldestSeen_ GUARDED_BY(mu_);
};

struct ListedPeer {
  std::shared_ptr<const Peer> peer;
  PeerMarks marks;
};

struct PeerListing {
  std::vector<ListedPeer> peers;  // in the order given
  bool selfNameClaimed = false;   // a peer goes by a name that looks like selfName
};

// Marks the live records against each other and against this PC's own name.
PeerListing markPeers(std::vector<std::shared_ptr<const Peer>> live, std::string_view selfName);

}  // namespace vq
