#include "http/connection_limits.h"

#include <algorithm>

namespace vq::http {

std::size_t connectionsWithin(std::size_t descriptorLimit) {
  if (descriptorLimit <= kReservedDescriptors + kDescriptorsPerConnection) return 1;
  return std::min(kMaxConnections, (descriptorLimit - kReservedDescriptors) / kDescriptorsPerConnection);
}

std::optional<ConnectionTable::Id> ConnectionTable::admit(platform::NativeSocket s, const std::string& host) {
  std::lock_guard lock(mu_);
  auto counted = perHost_.find(host);
  if (counted != perHost_.end() && counted->second >= perAddress_ && !evictOldestIdle(&host)) return std::nullopt;
  if (entries_.size() >= total_ && !evictOldestIdle(nullptr)) return std::nullopt;
  Id id = nextId_++;
  entries_.emplace(id, Entry{s, host, false, ++useClock_});
  ++perHost_[host];
  return id;
}

bool ConnectionTable::evictOldestIdle(const std::string* host) {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (!e.idle || (host && e.host != *host)) continue;
    if (oldest != entries_.end() && oldest->second.lastUse < e.lastUse) continue;
    // The first bytes of a next request may have arrived but not been read yet: such a
    // connection is not idle.
    if (platform::hasWaitingBytes(e.socket)) continue;
    oldest = it;
  }
  if (oldest == entries_.end()) return false;
  // Wakes the connection's thread, which sees the end of the stream and leaves; from here on it
  // no longer counts, so the newcomer takes its place.
  platform::shutdownBoth(oldest->second.socket);
  auto h = perHost_.find(oldest->second.host);
  if (--h->second == 0) perHost_.erase(h);
  entries_.erase(oldest);
  return true;
}

bool ConnectionTable::setIdle(Id id, bool idle) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.idle = idle;
  if (!idle) it->second.lastUse = ++useClock_;
  return true;
}

void ConnectionTable::leave(Id id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto h = perHost_.find(it->second.host);
  if (--h->second == 0) perHost_.erase(h);
  entries_.erase(it);
}

void ConnectionTable::shutdownAll() {
  std::lock_guard lock(mu_);
  for (auto& [id, e] : entries_) platform::shutdownBoth(e.socket);
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t ConnectionTable::idleCount() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [id, e] : entries_) n += e.idle ? 1 : 0;
  return n;
}

}  // namespace vq::http
