#include "discovery/peer_table.h"

#include <algorithm>

namespace vq {

json::Value toJson(const peer& p) {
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

void PeerTable::record(const announce& a, const std::string& ip) {
  auto p = std::make_shared<peer>();
  p->ID = a.ID;
  p->Name = a.Name;
  p->IP = ip;
  p->Port = a.Port;
  p->Version = a.Version;
  p->LastSeen = json::Time::now();
  p->seenAt = now_();
  std::lock_guard lock(mu_);
  peerTable[p->ID] = std::move(p);
}

std::vector<std::shared_ptr<const peer>> PeerTable::livePeers() {
  std::vector<std::shared_ptr<const peer>> out;
  std::lock_guard lock(mu_);
  auto now = now_();
  for (auto it = peerTable.begin(); it != peerTable.end();) {
    if (now - it->second->seenAt > kPeerLiveness) {
      it = peerTable.erase(it);
    } else {
      out.push_back(it->second);
      ++it;
    }
  }
  // std::string compares its bytes as unsigned values: byte order, capitals before small letters.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->Name < b->Name; });
  return out;
}

}  // namespace vq
