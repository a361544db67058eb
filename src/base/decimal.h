#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vq {

// A decimal signed 64-bit integer: an optional "+" or "-", one or more digits (leading zeros
// allowed) and nothing else, within range. Used for offsets and indexes in request URLs.
inline std::optional<std::int64_t> parseDecimalInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Counted as unsigned so that the most negative value still fits.
  const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) return v == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

// True when s is one or more of the digits 0-9 and nothing else: no sign, no space.
inline bool isDecimalDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An unsigned decimal field (date parts, address parts, byte positions): digits only, no
// sign, within the range of parseDecimalInt64.
inline std::optional<std::int64_t> parseDecimalDigits(std::string_view s) {
  if (!isDecimalDigits(s)) return std::nullopt;
  return parseDecimalInt64(s);
}

}  // namespace vq
