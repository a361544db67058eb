#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vq {

// Which letters a place writes its hexadecimal digits in. Each place keeps the case it has
// always written: a peer or a stored file may compare the text byte for byte.
enum class HexCase { Lower, Upper };

// The low `count` hexadecimal digits of v, high first.
inline void appendHex(std::string& out, std::uint32_t v, int count, HexCase letters = HexCase::Lower) {
  const char* const digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int shift = (count - 1) * 4; shift >= 0; shift -= 4) out += digits[(v >> shift) & 15];
}

// Each byte as two lowercase hexadecimal digits, high half first.
inline std::string hexLower(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) appendHex(out, bytes[i], 2);
  return out;
}

// Percent-encodes s: ASCII letters, digits and the bytes in `kept` stay, every other byte
// becomes "%" and two uppercase hexadecimal digits, the case RFC 3986 asks producers to use.
inline std::string percentEncode(std::string_view s, std::string_view kept) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      appendHex(out, c, 2, HexCase::Upper);
    }
  }
  return out;
}

}  // namespace vq
