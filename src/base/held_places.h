#pragma once
// Places that senders on the network take in this program's memory, counted per address and in
// all, with room kept back so that a few addresses cannot lock everyone else out. What a place
// is belongs to its owner: an upload started and not finished, an item waiting for approval, an
// id announced on the discovery port.
//
// A bound in all alone would let a few addresses fill it for good, so places are kept back (see
// hasRoom): the PC's own page (a loopback sender) may use every place; other addresses leave
// loopbackRoom free; an address that already holds `few` or more leaves newcomerRoom more free,
// so a device that just arrived still gets in.
#include <cstddef>
#include <string>
#include <unordered_map>

namespace vq {

struct PlaceBounds {
  std::size_t perAddress = 0;
  std::size_t total = 0;
  std::size_t loopbackRoom = 0;
  std::size_t newcomerRoom = 0;
  std::size_t few = 0;
};

// Whether an address that holds `own` places (of `all` taken in all) may take `amount` more.
bool hasRoom(const PlaceBounds& b, std::size_t own, std::size_t all, std::size_t amount, bool loopback);

// Places taken per address and in all. Not locked: its owner's mutex guards it.
class HeldPlaces {
 public:
  explicit HeldPlaces(PlaceBounds bounds) : bounds_(bounds) {}
  // Takes amount places for host when the bounds leave room; false (nothing taken) otherwise.
  bool tryTake(const std::string& host, bool loopback, std::size_t amount);
  // Takes them whatever the bounds say: for an item that gives a place back and needs it again
  // at once (an approval that failed puts its upload back to waiting).
  void take(const std::string& host, std::size_t amount);
  void give(const std::string& host, std::size_t amount);
  std::size_t heldBy(const std::string& host) const;
  std::size_t total() const { return total_; }

 private:
  PlaceBounds bounds_;
  std::unordered_map<std::string, std::size_t> perHost_;
  std::size_t total_ = 0;
};

}  // namespace vq
