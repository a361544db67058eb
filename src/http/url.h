#pragma once
// Percent-decoding, query parameters and lexical path cleaning for request targets.
#include <optional>
#include <string>
#include <string_view>

namespace vq::http {

// Percent-decodes a URL path; nullopt when an escape is malformed.
std::optional<std::string> decodePath(std::string_view raw);

// Percent-decodes a query component ("+" is a space); nullopt when an escape is malformed.
std::optional<std::string> decodeQueryComponent(std::string_view raw);

// First value of key in a raw query string ("a=1&b=2"); pairs that do not decode are skipped.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

// Percent-encodes a decoded path for use in a URL (a Location header): letters, digits,
// "-._~$&+,/:;=@" stay, every other byte becomes %XX.
std::string escapePath(std::string_view path);

// The clean form of a request path for routing: rooted, cleaned, and a trailing slash kept.
std::string cleanRequestPath(std::string_view p);

}  // namespace vq::http
