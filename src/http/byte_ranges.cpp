#include "http/byte_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/decimal.h"
#include "base/unicode.h"
#include "http/message.h"

namespace vq::http {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

bool isOWS(char c) { return c == ' ' || c == '\t'; }

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && isOWS(s.front())) s.remove_prefix(1);
  while (!s.empty() && isOWS(s.back())) s.remove_suffix(1);
  return s;
}

// 1*DIGIT; a value past the signed 64 bits saturates, which still compares correctly with any
// size a file can have (a file's size is a signed 64-bit count).
std::optional<std::uint64_t> number(std::string_view s) {
  if (!isDecimalDigits(s)) return std::nullopt;
  auto v = parseDecimalInt64(s);
  return v ? static_cast<std::uint64_t>(*v) : kHuge;
}

}  // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t size) {
  RangeRequest whole;
  header = trimOWS(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !unicode::equalsIgnoreAsciiCase(trimOWS(header.substr(0, eq)), "bytes")) {
    return whole;
  }
  std::string_view set = header.substr(eq + 1);
  std::vector<ByteRange> ranges;
  std::size_t items = 0;
  bool emptySuffix = false;  // a suffix range of an empty representation
  while (true) {
    auto comma = set.find(',');
    std::string_view item = trimOWS(set.substr(0, comma));
    // Empty list elements (", ,") are allowed and skipped.
    if (!item.empty()) {
      if (++items > kMaxRanges) return whole;
      auto dash = item.find('-');
      if (dash == std::string_view::npos) return whole;
      std::string_view first = item.substr(0, dash), last = item.substr(dash + 1);
      if (first.empty()) {
        auto suffix = number(last);
        if (!suffix) return whole;
        if (*suffix > 0 && size == 0) emptySuffix = true;
        if (*suffix > 0 && size > 0) {
          std::uint64_t n = std::min(*suffix, size);
          ranges.push_back({size - n, n});
        }
      } else {
        auto a = number(first);
        if (!a) return whole;
        std::optional<std::uint64_t> b;
        if (!last.empty()) {
          b = number(last);
          if (!b || *b < *a) return whole;
        }
        if (*a < size) {
          std::uint64_t end = b ? std::min(*b, size - 1) : size - 1;
          ranges.push_back({*a, end - *a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (items == 0) return whole;
  if (ranges.empty()) {
    // A suffix range is the one range an empty representation satisfies, yet no
    // Content-Range can name its bytes: the (empty) whole is sent.
    if (emptySuffix) return whole;
    return {RangeRequest::Kind::Unsatisfiable, {}};
  }
  std::vector<ByteRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& x, const ByteRange& y) { return x.start < y.start; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) return whole;
  }
  return {RangeRequest::Kind::Ranges, std::move(ranges)};
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" + std::to_string(size);
}

std::string_view selectedBytes(Response& resp, std::string_view data, const RangeRequest& ranges) {
  if (ranges.kind != RangeRequest::Kind::Ranges || ranges.ranges.size() != 1) return data;
  const ByteRange& r = ranges.ranges.front();
  resp.status = 206;
  resp.headers.set("Content-Range", contentRange(r, data.size()));
  return data.substr(r.start, r.length);
}

}  // namespace vq::http
