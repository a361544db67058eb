/*
 * Counts places per address and in total, and refuses a request that would cut into the room kept
 * back. tryTake asks hasRoom before it calls take, while take and give just move the counts.
 */
#include "base/held_places.h"

#include <algorithm>

namespace vq {

bool hasRoom(const PlaceBounds& b, std::size_t own, std::size_t all, std::size_t amount, bool loopback) {
  if (own + amount > b.perAddress) return false;
  std::size_t kept = 0;
  // With total 100, loopbackRoom 10 and newcomerRoom 20, an address already holding `few` places
  // can bring the total to 70.
  if (!loopback) kept = b.loopbackRoom + (own < b.few ? 0 : b.newcomerRoom);
  return all + amount <= b.total - std::min(kept, b.total);
}

bool HeldPlaces::tryTake(const std::string& host, bool loopback, std::size_t amount) {
  if (!hasRoom(bounds_, heldBy(host), total_, amount, loopback)) return false;
  take(host, amount);
  return true;
}

void HeldPlaces::take(const std::string& host, std::size_t amount) {
  if (amount == 0) return;
  perHost_[host] += amount;
  total_ += amount;
}

void HeldPlaces::give(const std::string& host, std::size_t amount) {
  auto it = perHost_.find(host);
  if (it == perHost_.end() || amount == 0) return;
  // Capped so that total_ stays the sum of perHost_.
  amount = std::min(amount, it->second);
  total_ -= amount;
  if ((it->second -= amount) == 0) perHost_.erase(it);
}

std::size_t HeldPlaces::heldBy(const std::string& host) const {
  auto it = perHost_.find(host);
  return it == perHost_.end() ? 0 : it->second;
}

}  // namespace vq
