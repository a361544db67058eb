#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vq {

// Each byte as two lowercase hexadecimal digits, high half first.
inline std::string hexLower(const std::uint8_t* bytes, std::size_t n) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace vq
