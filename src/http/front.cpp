#include "http/front.h"

#include <algorithm>

#include "base/decimal.h"
#include "base/unicode.h"
#include "http/framing.h"
#include "platform/socket.h"

namespace vq::http {
namespace {

// IPv4 in dotted form: four decimal parts of at most three digits, no leading zeros.
bool parseIPv4(std::string_view s, unsigned char out[4]) {
  for (int part = 0; part < 4; ++part) {
    auto dot = s.find('.');
    // Three dots exactly: one after each of the first three parts, none after the last.
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    std::string_view digits = s.substr(0, dot);
    if (digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) return false;
    auto v = parseDecimalDigits(digits);
    if (!v || *v > 255) return false;
    out[part] = static_cast<unsigned char>(*v);
    if (dot != std::string_view::npos) s.remove_prefix(dot + 1);
  }
  return true;
}

bool isLoopbackIP(std::string_view host) {
  unsigned char v4[4];
  if (parseIPv4(host, v4)) return v4[0] == 127;
  if (host.find('%') != std::string_view::npos) return false;  // zones are not accepted
  auto a6 = platform::parseIPv6(std::string(host));
  if (!a6) return false;
  auto zeros = [&](std::size_t from, std::size_t to) {
    return std::all_of(a6->begin() + from, a6->begin() + to, [](std::uint8_t b) { return b == 0; });
  };
  // ::ffff:a.b.c.d is an IPv4 client of a dual-stack socket.
  if (zeros(0, 10) && (*a6)[10] == 0xff && (*a6)[11] == 0xff) return (*a6)[12] == 127;
  return zeros(0, 15) && (*a6)[15] == 1;  // ::1
}

// The host of an Origin value: between "://" and the optional port.
std::optional<std::string_view> originHost(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = origin.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return host;
}

// The host of a Host header value, with or without a port.
std::string_view hostHeaderHost(std::string_view value) {
  if (!value.empty() && value.front() == '[') {
    auto close = value.find(']');
    return close == std::string_view::npos ? value : value.substr(0, close + 1);
  }
  return value.substr(0, value.find(':'));
}

}  // namespace

void sandboxUntrusted(Response& resp) {
  resp.headers.set("Content-Security-Policy", kUntrustedContentPolicy);
  resp.headers.set("X-Content-Type-Options", "nosniff");
}

Handler withHeaders(Handler next) {
  return [next = std::move(next)](Request& req, Response& resp) {
    resp.headers.set("X-Content-Type-Options", "nosniff");
    resp.headers.set("X-Frame-Options", "DENY");
    resp.headers.set("Referrer-Policy", "no-referrer");
    resp.headers.set("Content-Security-Policy", kContentSecurityPolicy);
    next(req, resp);
  };
}

Handler cors(Handler next) {
  return [next = std::move(next)](Request& req, Response& resp) {
    resp.headers.set("Access-Control-Allow-Origin", "*");
    resp.headers.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    // A sender's page on another device may give each chunk's and file's digest and its
    // job's key; a browser sends those headers only after a preflight that allows them.
    resp.headers.set("Access-Control-Allow-Headers", "Content-Type, Content-Digest, Repr-Digest, Idempotency-Key");
    if (req.method == "OPTIONS") {
      resp.status = 204;
      return;
    }
    next(req, resp);
  };
}

std::string remoteHost(std::string_view peer) {
  if (!peer.empty() && peer.front() == '[') {
    auto close = peer.find(']');
    if (close != std::string_view::npos && close + 1 < peer.size() && peer[close + 1] == ':') {
      return std::string(peer.substr(1, close - 1));
    }
    return std::string(peer);
  }
  auto colon = peer.rfind(':');
  if (colon == std::string_view::npos || peer.find(':') != colon) return std::string(peer);
  return std::string(peer.substr(0, colon));
}

bool isLoopbackAddress(std::string_view host) { return isLoopbackIP(host); }

bool isLocalhost(const Request& req) { return isLoopbackAddress(remoteHost(req.peer)); }

bool isLoopbackHostName(std::string_view host) {
  if (unicode::equalsIgnoreAsciiCase(host, "localhost")) return true;
  if (host == "[::1]") return true;
  unsigned char v4[4];
  return parseIPv4(host, v4) && v4[0] == 127;
}

Handler localhostOnly(Handler next) {
  return [next = std::move(next)](Request& req, Response& resp) {
    // Two Origin (or Host) lines leave open which one a browser meant: neither is believed.
    bool allowed = isLocalhost(req) && headerCount(req.headers, "Origin") <= 1 && headerCount(req.headers, "Host") <= 1;
    if (allowed) {
      if (auto origin = req.header("Origin")) {
        auto host = originHost(*origin);
        allowed = host && isLoopbackHostName(*host);
      }
    }
    // A page whose name was rebound to 127.0.0.1 sends its own name in Host; only the
    // loopback names reach the local-only routes.
    if (allowed) {
      if (auto host = req.header("Host")) allowed = isLoopbackHostName(hostHeaderHost(*host));
    }
    if (!allowed) {
      fail(resp, 403, kLocalOnlyMessage);
      return;
    }
    next(req, resp);
  };
}

Handler encryptedOnly(Handler next) {
  return [next = std::move(next)](Request& req, Response& resp) {
    if (req.encrypted || isLocalhost(req)) {
      next(req, resp);
      return;
    }
    if (req.path.rfind("/api/", 0) == 0) {
      fail(resp, 403, kEncryptedOnlyMessage);
      return;
    }
    // The address the browser used, port and all: the same port speaks TLS. A Host that is no
    // plain host and port is not echoed into a Location.
    auto host = req.header("Host");
    bool clean = host && !host->empty() && headerCount(req.headers, "Host") == 1 &&
                 std::all_of(host->begin(), host->end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == ':' || c == '[' || c == ']';
                 });
    if (!clean) {
      plainError(resp, 400, "400 Bad Request");
      return;
    }
    const std::string target = !req.target.empty() && req.target.front() == '/' ? req.target : std::string("/");
    resp.status = 307;
    resp.headers.set("Location", "https://" + std::string(*host) + target);
    resp.headers.set("Cache-Control", "no-store");
    resp.headers.set("Content-Type", "text/plain; charset=utf-8");
    resp.write("307 Temporary Redirect: this PC's page is served over https\n");
  };
}

void writeJSON(Response& resp, const json::Value& value) {
  resp.headers.set("Content-Type", kJsonType);
  resp.status = 200;
  std::string text = json::dump(value);
  text += '\n';
  resp.write(text);
}

void fail(Response& resp, int status, std::string_view message) {
  resp.headers.set("Content-Type", kJsonType);
  resp.status = status;
  json::Value v = json::Value::object();
  v["error"] = std::string(message);
  std::string text = json::dump(v);
  text += '\n';
  resp.write(text);
}

bool decodeJSON(Response& resp, Request& req, std::span<const json::Field> fields) {
  std::string body;
  try {
    body = req.readBody(kJsonBodyLimit);
  } catch (const BodyError&) {
    fail(resp, 400, "bad request");
    return false;
  }
  auto v = json::parseFirst(body);
  if (!v || !json::decodeRecord(*v, fields)) {
    fail(resp, 400, "bad request");
    return false;
  }
  return true;
}

void plainError(Response& resp, int status, std::string_view message) {
  resp.status = status;
  resp.headers.set("Content-Type", "text/plain; charset=utf-8");
  resp.headers.set("X-Content-Type-Options", "nosniff");
  resp.headers.remove("Content-Length");
  resp.body.clear();
  std::string text(message);
  text += '\n';
  resp.write(text);
}

}  // namespace vq::http
