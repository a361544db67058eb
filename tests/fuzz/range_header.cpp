// The Range header parser against a file size taken from the input: every range it gives lies
// inside the file, none is empty, none overlaps another, and no more than the bound are given.
//
// Input: one byte choosing the size's class, eight bytes of size, then the header value.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "http/byte_ranges.h"

using vq::http::ByteRange;
using vq::http::RangeRequest;

namespace {

// Sizes near 0, near a typical file and near the 64-bit limit find different edges; the class
// byte lets the fuzzer reach each of them without guessing eight bytes at once.
std::uint64_t sizeFrom(std::uint8_t kind, std::uint64_t raw) {
  switch (kind % 4) {
    case 0: return raw % 4;
    case 1: return raw % 5000;
    case 2: return UINT64_MAX - raw % 4;
    default: return raw;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data + 1, sizeof raw);
  const std::uint64_t fileSize = sizeFrom(data[0], raw);
  std::string_view header(reinterpret_cast<const char*>(data + 9), size - 9);
  const std::string shown = std::string(header) + " | size " + std::to_string(fileSize);

  RangeRequest r = vq::http::parseRange(header, fileSize);
  if (r.kind != RangeRequest::Kind::Ranges) {
    VQ_FUZZ_CHECK(r.ranges.empty(), shown);
    return 0;
  }
  VQ_FUZZ_CHECK(!r.ranges.empty(), shown);
  VQ_FUZZ_CHECK(r.ranges.size() <= vq::http::kMaxRanges, shown);
  for (const ByteRange& a : r.ranges) {
    VQ_FUZZ_CHECK(a.length > 0, shown);
    VQ_FUZZ_CHECK(a.start < fileSize, shown);
    VQ_FUZZ_CHECK(a.length <= fileSize - a.start, shown);  // the end lies inside, without overflow
    for (const ByteRange& b : r.ranges) {
      if (&a == &b) continue;
      bool apart = a.start + a.length <= b.start || b.start + b.length <= a.start;
      VQ_FUZZ_CHECK(apart, shown);
    }
  }
  return 0;
}
