#pragma once
// The Range request header for byte ranges: which parts of a representation of a known size
// the client asked for, or whether the header is to be ignored or answered with 416.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::http {

struct Response;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum class Kind {
    Whole,          // no usable Range: send the whole representation
    Unsatisfiable,  // answer 416 with "bytes */size"
    Ranges,         // answer 206 with these parts, in the order asked
  };
  Kind kind = Kind::Whole;
  std::vector<ByteRange> ranges;
};

// More range items than this in one header are not served one by one; the whole
// representation is sent instead.
inline constexpr std::size_t kMaxRanges = 100;

// Reads a Range header value for a representation of size bytes. A header in another unit,
// with a malformed or invalid item (last-pos before first-pos), with more than kMaxRanges items,
// or whose satisfiable ranges overlap is ignored (Whole). Items that cannot be satisfied are
// dropped; when none is left the answer is Unsatisfiable.
RangeRequest parseRange(std::string_view header, std::uint64_t size);

// The Content-Range value of one part: "bytes first-last/size".
std::string contentRange(const ByteRange& r, std::uint64_t size);

// What a reply of bytes held in memory carries: for one range, its part, with status 206 and
// its Content-Range set on resp; otherwise all of data (several ranges get the whole, which is
// allowed), resp left as it is.
std::string_view selectedBytes(Response& resp, std::string_view data, const RangeRequest& ranges);

}  // namespace vq::http
