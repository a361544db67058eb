#pragma once
// The integrity fields a sender puts on its requests: the digest of a chunk or file as RFC 9530
// writes it, and a job's key.
#include <string>

#include "base/hex.h"
#include "platform/platform.h"

namespace vq::test {

inline std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
  }
  return out;
}

// "sha-256=:BASE64:" of data, the value of a Content-Digest or Repr-Digest.
inline std::string sha256Field(const std::string& data) {
  auto d = platform::sha256(data);
  return "sha-256=:" + base64(std::string(d.begin(), d.end())) + ":";
}

inline std::string sha256Hex(const std::string& data) {
  auto d = platform::sha256(data);
  return hexLower(d.data(), d.size());
}

// A job's key as the page sends it: an sf-string of 32 hex digits.
inline std::string jobKey(int n) {
  std::string hex = std::to_string(n);
  return "\"" + std::string(32 - hex.size(), '0') + hex + "\"";
}

}  // namespace vq::test
