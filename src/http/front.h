#pragma once
// The front every request passes: security headers, CORS, the localhost-only guard, and the
// JSON reply and request helpers every route uses.
#include <span>
#include <string_view>

#include "base/json.h"
#include "http/message.h"

namespace vq::http {

// The page's script and style come from its own files, never from its markup: a hostile name or
// text that reached the markup could not run as the page.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; "
    "connect-src *; frame-ancestors 'none'";
// The policy of a reply whose bytes this program did not write (an offered file, a thumbnail):
// in a tab of its own it is a document of an opaque origin that runs no script and loads
// nothing, so an SVG or HTML file with a script inside cannot act as this PC's page and call
// its local-only routes.
inline constexpr const char* kUntrustedContentPolicy = "sandbox; default-src 'none'";
inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr std::size_t kJsonBodyLimit = 1024 * 1024;
inline constexpr const char* kLocalOnlyMessage = "this can only be done on the receiving PC itself";
inline constexpr const char* kEncryptedOnlyMessage = "this PC takes encrypted connections only: use https";

// Sets the four security headers, then calls next.
Handler withHeaders(Handler next);
// Sets the CORS headers; answers every OPTIONS request with 204 and no body.
Handler cors(Handler next);
// Marks a reply as carrying bytes this program did not write: the sandboxing policy above
// in place of the page's, and no sniffing of a type other than the one given.
void sandboxUntrusted(Response& resp);
// Runs next only for a request from the page on this PC itself; otherwise 403.
Handler localhostOnly(Handler next);

// For a server whose connections may be encrypted: a plain request from another machine for
// the API ("/api/...") is refused 403, any other (the page, its files, downloads) is sent to the
// same address over https with a redirect no browser keeps (307, no-store), so a user who
// switches https off again still reaches the page. Encrypted requests and this PC's own pass.
Handler encryptedOnly(Handler next);

// Whether the connection's peer is this machine (127.0.0.0/8 or ::1).
bool isLocalhost(const Request& req);
// Whether an address as the peer's host part gives it ("127.0.0.9", "::1", "::ffff:127.0.0.1")
// is this machine's.
bool isLoopbackAddress(std::string_view host);
// Host part of "host:port" (brackets removed); the whole text when it does not split.
std::string remoteHost(std::string_view peer);
// Whether a host name as written in a URL ("localhost", "127.0.0.9", "[::1]") is this machine.
bool isLoopbackHostName(std::string_view host);

void writeJSON(Response& resp, const json::Value& value);
void fail(Response& resp, int status, std::string_view message);
// The opening of a route that only changes things: anything but POST is answered 405 and false.
inline bool requirePost(const Request& req, Response& resp) {
  if (req.method == "POST") return true;
  fail(resp, 405, "POST only");
  return false;
}
// Reads at most 1 MiB of body and fills the fields; on failure answers 400 "bad request".
bool decodeJSON(Response& resp, Request& req, std::span<const json::Field> fields);

// The plain-text error reply: status, text/plain, nosniff, no Content-Length, message + "\n".
void plainError(Response& resp, int status, std::string_view message);
inline void notFound(Response& resp) { plainError(resp, 404, "404 page not found"); }

}  // namespace vq::http
