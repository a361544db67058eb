/*
 * Turns raw request targets into decoded paths, query values and a clean routing path, and encodes
 * paths for output. Both decoders share one loop and differ only in whether a plus becomes a
 * space. The query lookup splits the raw text first and decodes the pieces afterwards, so an
 * encoded ampersand or equals sign stays part of its key or value.
 */
#include "http/url.h"

#include <vector>

#include "base/hex.h"
#include "platform/fspath.h"

namespace vq::http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view raw, bool plusIsSpace) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside raw: for "%4" the size is 2, so 0 + 2 >= 2 rejects it before
      // raw[2] is read.
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decodePath(std::string_view raw) { return unescape(raw, false); }

std::optional<std::string> decodeQueryComponent(std::string_view raw) { return unescape(raw, true); }

std::optional<std::string> firstQueryValue(std::string_view q, std::string_view key) {
  while (!q.empty()) {
    std::string_view pair = q;
    auto amp = q.find('&');
    if (amp != std::string_view::npos) {
      pair = q.substr(0, amp);
      q = q.substr(amp + 1);
    } else {
      q = {};
    }
    // A pair holding ";" is not a valid pair and is skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view k = pair, v;
    auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      k = pair.substr(0, eq);
      v = pair.substr(eq + 1);
    }
    // Keys are compared decoded, so "%61=1" matches the key a. A pair without "=" yields an empty
    // value, not nullopt.
    auto dk = decodeQueryComponent(k);
    if (!dk) continue;
    auto dv = decodeQueryComponent(v);
    if (!dv) continue;
    if (*dk == key) return dv;
  }
  return std::nullopt;
}

std::string escapePath(std::string_view path) { return percentEncode(path, "-._~$&+,/:;=@"); }

std::string cleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  // A URL path is "/"-separated on every system: cleaned in the file system's own syntax it
  // would turn "/api/info" into "\\api\\info" on Windows and redirect every request there.
  std::string clean = fspath::clean(rooted, fspath::PathStyle::Slash);
  // Cleaning drops a trailing slash: "a/b/" is cleaned to "/a/b" and becomes "/a/b/" here. The
  // root is excepted, or it would turn into "//".
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

}  // namespace vq::http
