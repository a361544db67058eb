/*
 * Turns a prefix length into mask bytes, leading byte first.
 */
#include "platform/interface_watch.h"

namespace vq::platform {

std::vector<std::uint8_t> maskOfPrefix(unsigned prefixBits, std::size_t bytes) {
  std::vector<std::uint8_t> mask(bytes, 0);
  for (std::size_t i = 0; i < bytes && prefixBits > 0; ++i) {
    unsigned take = prefixBits >= 8 ? 8 : prefixBits;
    // A take of 4 shifts to 0x0ff0, which the cast cuts to 0xf0.
    mask[i] = static_cast<std::uint8_t>(0xff00u >> take);
    prefixBits -= take;
  }
  return mask;
}

}  // namespace vq::platform
