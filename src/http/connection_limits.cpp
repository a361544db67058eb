#include "http/connection_limits.h"

#include <algorithm>
#include <vector>

namespace vq::http {

std::size_t connectionsWithin(std::size_t descriptorLimit) {
  if (descriptorLimit <= kReservedDescriptors + kDescriptorsPerConnection) return 1;
  return std::min(kMaxConnections, (descriptorLimit - kReservedDescriptors) / kDescriptorsPerConnection);
}

std::size_t ConnectionTable::heldBy(const std::string& host) const {
  auto it = perHost_.find(host);
  return it == perHost_.end() ? 0 : it->second;
}

std::optional<ConnectionTable::Id> ConnectionTable::admit(platform::NativeSocket s, const std::string& host,
                                                          bool loopback, const platform::PeerWait* wait) {
  LockGuard lock(mu_);
  std::size_t own = heldBy(host);
  // An address at its own bound makes room from itself only.
  if (own >= bounds_.perAddress) {
    if (!evictSilentOf(host)) return std::nullopt;
    --own;
  }
  std::size_t kept = 0;
  if (!loopback) kept = bounds_.loopbackRoom + (own < bounds_.few ? 0 : bounds_.newcomerRoom);
  const std::size_t open = bounds_.total - std::min(kept, bounds_.total);
  if (entries_.size() >= open && !evictForNewcomer(own)) return std::nullopt;
  Id id = nextId_++;
  entries_.emplace(id, Entry{s, host, wait, ConnectionPhase::Silent, ++useClock_});
  ++perHost_[host];
  return id;
}

bool ConnectionTable::reallySilent(Entries::iterator it) {
  if (!platform::hasWaitingBytes(it->second.socket)) return true;
  // Its thread is about to read them and say so; until then it counts as inside a head.
  it->second.phase = ConnectionPhase::Head;
  it->second.lastUse = ++useClock_;
  return false;
}

bool ConnectionTable::evictSilentOf(const std::string& host) {
  for (;;) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& e = it->second;
      if (e.phase != ConnectionPhase::Silent || e.host != host) continue;
      if (oldest == entries_.end() || e.lastUse < oldest->second.lastUse) oldest = it;
    }
    if (oldest == entries_.end()) return false;
    if (!reallySilent(oldest)) continue;
    evict(oldest);
    return true;
  }
}

std::optional<ConnectionTable::Standing> ConnectionTable::standingOf(const Entry& e,
                                                                     platform::PeerWait::Clock::time_point now) const {
  switch (e.phase) {
    case ConnectionPhase::Silent: return Standing{0, 0, e.lastUse, false};
    case ConnectionPhase::Head: return Standing{1, 0, e.lastUse, false};
    case ConnectionPhase::Busy: break;
  }
  if (!e.wait) return std::nullopt;
  auto open = e.wait->open();
  if (!open || now - open->since < bounds_.stalledAfter) return std::nullopt;
  return Standing{2, open->since.time_since_epoch().count(), e.lastUse,
                  open->direction == platform::PeerWait::Direction::Reading};
}

bool ConnectionTable::evictForNewcomer(std::size_t own) {
  const auto now = platform::PeerWait::Clock::now();
  // Stalled readers found with bytes waiting: their threads are about to read them.
  std::vector<Id> spared;
  for (;;) {
    // The best victim: of the address holding the most, silent before inside a head before
    // stalled, then the one used least recently (stalled: the one stalled longest). One pass over
    // at most kMaxConnections entries, under the accept loop only.
    auto best = entries_.end();
    std::size_t bestHeld = 0;
    Standing bestStanding;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      auto standing = standingOf(it->second, now);
      if (!standing) continue;
      std::size_t held = heldBy(it->second.host);
      // Taking from an address that holds no more than the newcomer's would after the move only
      // trades places.
      if (held < own + 2) continue;
      if (std::find(spared.begin(), spared.end(), it->first) != spared.end()) continue;
      if (best == entries_.end() || held > bestHeld || (held == bestHeld && *standing < bestStanding)) {
        best = it;
        bestHeld = held;
        bestStanding = *standing;
      }
    }
    if (best == entries_.end()) return false;
    if (best->second.phase == ConnectionPhase::Silent && !reallySilent(best)) continue;
    if (bestStanding.kind == 2 && bestStanding.reading && platform::hasWaitingBytes(best->second.socket)) {
      spared.push_back(best->first);
      continue;
    }
    evict(best);
    return true;
  }
}

void ConnectionTable::evict(Entries::iterator it) {
  // Wakes the connection's thread, which sees the end of the stream and leaves; from here on it
  // no longer counts, so the newcomer takes its place.
  platform::shutdownBoth(it->second.socket);
  auto h = perHost_.find(it->second.host);
  if (--h->second == 0) perHost_.erase(h);
  entries_.erase(it);
}

bool ConnectionTable::setPhase(Id id, ConnectionPhase phase) {
  LockGuard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  Entry& e = it->second;
  // A head's start is the connection's last use, whether or not the table saw its first bytes early.
  if (phase == ConnectionPhase::Head && e.phase != ConnectionPhase::Head) e.lastUse = ++useClock_;
  e.phase = phase;
  return true;
}

void ConnectionTable::leave(Id id) {
  LockGuard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto h = perHost_.find(it->second.host);
  if (--h->second == 0) perHost_.erase(h);
  entries_.erase(it);
}

void ConnectionTable::shutdownAll() {
  LockGuard lock(mu_);
  for (auto& [id, e] : entries_) platform::shutdownBoth(e.socket);
}

std::size_t ConnectionTable::size() const {
  LockGuard lock(mu_);
  return entries_.size();
}

std::size_t ConnectionTable::silentCount() const {
  LockGuard lock(mu_);
  std::size_t n = 0;
  for (const auto& [id, e] : entries_) n += e.phase == ConnectionPhase::Silent ? 1 : 0;
  return n;
}

bool ConnectionTable::crowded() const {
  LockGuard lock(mu_);
  return entries_.size() * 2 >= bounds_.total;
}

}  // namespace vq::http
