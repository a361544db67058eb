/*
 * Sends a request to the handler registered for its path. The path is normalised first, then a
 * missing trailing slash is handled, and only then is the table searched, so handlers are reached
 * under clean paths; other spellings get a redirect to the proper one.
 */
#include "http/router.h"

#include "http/front.h"
#include "http/url.h"

namespace vq::http {

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  for (auto& r : routes_) {
    // Wrapping the stored handler puts the check in front of it however it is reached, including
    // through the Route that match() returns.
    if (r.localOnly) r.handler = localhostOnly(r.handler);
  }
}

// An exact pattern wins at once, whatever its place in the list. With "/" and "/fonts/"
// registered, "/fonts/a.woff" fits both and goes to the longer one. The pointer refers into
// routes_.
const Route* Router::match(const std::string& path) const {
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    if (r.pattern == path) return &r;
    if (!r.pattern.empty() && r.pattern.back() == '/' && path.compare(0, r.pattern.size(), r.pattern) == 0) {
      if (!best || r.pattern.size() > best->pattern.size()) best = &r;
    }
  }
  return best;
}

void redirect(Response& resp, const Request& req, const std::string& path) {
  // The path is in decoded form and must be escaped again, while the query was kept as sent and is
  // appended unchanged.
  std::string location = escapePath(path);
  if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
  resp.status = 301;
  resp.headers.set("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    resp.headers.set("Content-Type", "text/html; charset=utf-8");
    std::string escaped;
    // The location goes into an HTML attribute, so characters with a meaning in markup are
    // replaced by entities.
    for (char c : location) {
      switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&#34;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
      }
    }
    resp.write("<a href=\"" + escaped + "\">Moved Permanently</a>.\n\n");
  }
}

void Router::operator()(Request& req, Response& resp) const {
  if (req.path == "*") {
    plainError(resp, 400, "400 Bad Request");
    return;
  }
  std::string clean = cleanRequestPath(req.path);
  if (clean != req.path) {
    redirect(resp, req, clean);
    return;
  }
  // "/fonts" names the prefix "/fonts/" without its slash.
  if (clean.back() != '/') {
    std::string withSlash = clean + "/";
    bool exact = false, prefix = false;
    for (const auto& r : routes_) {
      if (r.pattern == clean) exact = true;
      if (r.pattern == withSlash) prefix = true;
    }
    // Must come before match(): a registered "/" would otherwise claim "/fonts" itself. An exact
    // "/fonts" route takes precedence over the redirect.
    if (!exact && prefix) {
      redirect(resp, req, withSlash);
      return;
    }
  }
  if (const Route* r = match(clean)) {
    r->handler(req, resp);
    return;
  }
  notFound(resp);
}

}  // namespace vq::http
