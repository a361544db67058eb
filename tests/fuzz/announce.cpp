// The discovery datagram decoder: whatever arrives on the UDP port must not crash it, and an
// announce it accepts, written again by our encoder, decodes to the same fields.
//
// Input: one datagram's payload.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "discovery/announce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto a = vq::decodeAnnounce(payload);
  if (!a) return 0;
  std::string again = vq::encodeAnnounce(*a);
  auto b = vq::decodeAnnounce(again);
  VQ_FUZZ_CHECK(b.has_value(), again);
  VQ_FUZZ_CHECK(
      b->App == a->App && b->ID == a->ID && b->Name == a->Name && b->Port == a->Port && b->Version == a->Version,
      again);
  // The encoder's output is what every peer receives; it must be a fixed point.
  VQ_FUZZ_CHECK(vq::encodeAnnounce(*b) == again, again);
  return 0;
}
