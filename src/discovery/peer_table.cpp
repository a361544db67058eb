/*
 * Keeps the latest announce per id and hands out those still live. Two clocks are read for each
 * record: wall time for display, and the monotonic now_ for expiry, so setting the PC's clock does
 * not age peers.
 */
#include "discovery/peer_table.h"

#include <algorithm>

#include "platform/time.h"

namespace vq {

json::Value toJson(const Peer& p) {
  json::Value v = json::Value::object();
  v["id"] = p.ID;
  v["name"] = p.Name;
  v["ip"] = p.IP;
  v["port"] = p.Port;
  if (!p.Version.empty()) v["version"] = p.Version;
  v["LastSeen"] = p.LastSeen.text;
  return v;
}

PeerTable::PeerTable(Clock now) : now_(std::move(now)) {}

bool PeerTable::record(const Announce& a, const std::string& ip) {
  auto p = std::make_shared<Peer>();
  p->ID = a.ID;
  p->Name = a.Name;
  p->IP = ip;
  p->Port = a.Port;
  p->Version = a.Version;
  p->LastSeen = platform::localTimeNow();
  p->seenAt = now_();
  // The record is filled in before locking, which keeps the lock short.
  LockGuard lock(mu_);
  auto it = peerTable.find(p->ID);
  if (it != peerTable.end()) {
    // Swaps the pointer and leaves the old Peer untouched, since a caller of livePeers may still
    // be reading it.
    it->second = std::move(p);
    return true;
  }
  if (peerTable.size() >= kPeerSweepAt) sweepLocked(p->seenAt);
  if (peerTable.size() >= kMaxPeers) return false;
  peerTable.emplace(p->ID, std::move(p));
  return true;
}

void PeerTable::sweepLocked(std::chrono::steady_clock::time_point now) {
  // A record exactly 10 seconds old stays.
  std::erase_if(peerTable, [&](const auto& entry) { return now - entry.second->seenAt > kPeerLiveness; });
}

std::vector<std::shared_ptr<const Peer>> PeerTable::livePeers() {
  std::vector<std::shared_ptr<const Peer>> out;
  LockGuard lock(mu_);
  sweepLocked(now_());
  for (const auto& [id, p] : peerTable) out.push_back(p);
  // std::string compares its bytes as unsigned values: byte order, capitals before small letters.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->Name < b->Name; });
  return out;
}

}  // namespace vq
