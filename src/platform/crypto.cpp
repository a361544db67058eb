// What SHA-256 is on every system, over the system's own hash object (crypto_<system>.cpp).
#include <utility>

#include "platform/platform.h"

namespace vq::platform {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.digest();
}

// A moved-from state holds nothing; it may be assigned to or destroyed, nothing else.
Sha256::Sha256(Sha256&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

}  // namespace vq::platform
