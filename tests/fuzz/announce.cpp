// The discovery datagram decoder: whatever arrives on the UDP port must not crash it, and an
// announce it accepts, written again by our encoder, decodes to the same fields. The name it
// carries, as the peer table records it, is valid UTF-8 with no control that reorders or breaks
// the text, stays as it is when cleaned again, and looks as the name sent looks.
//
// Input: one datagram's payload.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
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

  const std::string shown = vq::unicode::cleanName(a->Name);
  for (std::size_t i = 0; i < shown.size();) {
    auto d = vq::unicode::decodeAt(shown, i);
    VQ_FUZZ_CHECK(d.valid, shown);
    VQ_FUZZ_CHECK(!vq::unicode::isBidiControl(d.cp), shown);
    VQ_FUZZ_CHECK(d.cp >= 0x20 && (d.cp < 0x7F || d.cp > 0x9F) && d.cp != 0x2028 && d.cp != 0x2029, shown);
    i += d.size;
  }
  VQ_FUZZ_CHECK(vq::unicode::cleanName(shown) == shown, shown);
  VQ_FUZZ_CHECK(vq::unicode::nameSkeleton(shown) == vq::unicode::nameSkeleton(a->Name), a->Name);
  return 0;
}
