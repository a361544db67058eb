/*
 * Keeps the announced peers, at most one record per id and address, and turns the live ones into a
 * marked list. Announces enter through record; livePeers hands out a sorted list of pointers,
 * markPeers compares those records with each other, and toJson writes one out. The table, the
 * place counts and oldestSeen_ share one mutex; markPeers needs no lock, as it works on the list
 * it is given.
 */
#include "discovery/peer_table.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "platform/time.h"

namespace vq {

json::Value toJson(const Peer& p, const PeerMarks& marks) {
  json::Value v = json::Value::object();
  v["id"] = p.ID;
  v["name"] = p.Name;
  v["ip"] = p.IP;
  v["port"] = p.Port;
  if (!p.Version.empty()) v["version"] = p.Version;
  v["LastSeen"] = p.LastSeen.text;
  if (marks.sameId) v["sameId"] = true;
  if (marks.sameName) v["sameName"] = true;
  if (p.mixedScripts) v["mixedScripts"] = true;
  return v;
}

PeerTable::PeerTable(Clock now) : now_(std::move(now)) {}

bool PeerTable::record(const Announce& a, const std::string& ip) {
  auto p = std::make_shared<Peer>();
  p->ID = a.ID;
  p->Name = unicode::cleanName(a.Name);
  p->IP = ip;
  p->Port = a.Port;
  p->Version = a.Version;
  p->LastSeen = platform::localTimeNow();
  p->seenAt = now_();
  p->firstSeen = p->seenAt;
  p->skeleton = unicode::nameSkeleton(p->Name);
  p->mixedScripts = unicode::mixesScripts(p->Name);
  LockGuard lock(mu_);
  auto key = std::make_pair(p->ID, p->IP);
  auto it = peerTable.find(key);
  if (it != peerTable.end()) {
    // The record is replaced, not edited, so a listing already handed out keeps the old one.
    // firstSeen is carried over because markPeers decides by it who had an id first.
    p->firstSeen = it->second->firstSeen;
    it->second = std::move(p);
    return true;
  }
  // Expired records give back their places first, so they cannot keep a new one out.
  sweepLocked(p->seenAt);
  // Announces are not a conversation: there is no loopback page to keep room for.
  if (!held_.tryTake(ip, false, 1)) return false;
  peerTable.emplace(std::move(key), std::move(p));
  return true;
}

void PeerTable::sweepLocked(std::chrono::steady_clock::time_point now) {
  // With oldestSeen_ 4 s back nothing can have expired and the walk is skipped; at 11 s the table
  // is walked. A record exactly 10 s old stays.
  if (now - oldestSeen_ <= kPeerLiveness) return;
  auto oldest = now;
  for (auto it = peerTable.begin(); it != peerTable.end();) {
    const Peer& p = *it->second;
    if (now - p.seenAt > kPeerLiveness) {
      held_.give(p.IP, 1);
      it = peerTable.erase(it);
    } else {
      oldest = std::min(oldest, p.seenAt);
      ++it;
    }
  }
  oldestSeen_ = oldest;
}

std::vector<std::shared_ptr<const Peer>> PeerTable::livePeers() {
  std::vector<std::shared_ptr<const Peer>> out;
  LockGuard lock(mu_);
  sweepLocked(now_());
  for (const auto& [key, p] : peerTable) out.push_back(p);
  // std::string compares its bytes as unsigned values: byte order, capitals before small letters.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a->Name, a->firstSeen, a->IP) < std::tie(b->Name, b->firstSeen, b->IP);
  });
  return out;
}

PeerListing markPeers(std::vector<std::shared_ptr<const Peer>> live, std::string_view selfName) {
  // The record of each id heard first, and the addresses that go by each look of a name.
  std::unordered_map<std::string_view, const Peer*> firstOfId;
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> addressesOf;
  for (const auto& p : live) {
    auto [first, fresh] = firstOfId.emplace(p->ID, p.get());
    // Equal times are settled by address, so one record of each id stays unmarked whatever the
    // order of live.
    if (!fresh && std::tie(p->firstSeen, p->IP) < std::tie(first->second->firstSeen, first->second->IP)) {
      first->second = p.get();
    }
    addressesOf[p->skeleton].insert(p->IP);
  }
  const std::string selfSkeleton = unicode::nameSkeleton(selfName);
  PeerListing out;
  out.peers.reserve(live.size());
  // The maps hold views into the Peer objects; moving a pointer into out keeps its Peer alive, so
  // they stay valid through the loop.
  for (auto& p : live) {
    PeerMarks m;
    m.sameId = firstOfId[p->ID] != p.get();
    const bool claimsSelf = p->skeleton == selfSkeleton;
    // Addresses are counted, not records: two ids from one address with the same skeleton count 1,
    // a second address makes it 2 and marks them all.
    m.sameName = claimsSelf || addressesOf[p->skeleton].size() > 1;
    out.selfNameClaimed = out.selfNameClaimed || claimsSelf;
    out.peers.push_back({std::move(p), m});
  }
  return out;
}

}  // namespace vq
