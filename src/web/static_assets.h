#pragma once
// The static assets made at build time (tools/web_assets.py): the page's markup, style sheet and
// modules, the icon, the hash worker and the fonts, each with its URL version, its entity tag
// and, for text, its gzip and Brotli forms. A reply only picks stored bytes; nothing is
// compressed per request.
#include <cstddef>
#include <string_view>

#include "http/message.h"

namespace vq {

struct StaticAsset {
  std::string_view path;      // the URL path it is served at: "/page/main.mjs", "/fonts/x.woff2"
  std::string_view type;      // Content-Type
  std::string_view version;   // the "?v=" under which it may be kept for a year
  std::string_view tag;       // hash of its identity bytes: the core of each form's ETag
  std::string_view identity;  // the bytes themselves
  std::string_view gzip;      // empty when compressing would not make it smaller
  std::string_view brotli;
};

namespace embedded {
extern const StaticAsset kStaticAssets[];
extern const std::size_t kStaticAssetCount;
}  // namespace embedded

// The asset served at path; nullptr when there is none.
const StaticAsset* staticAsset(std::string_view path);

// The reply for an asset, for any method the route accepts (the body is left out for HEAD):
// - "?v=" equal to its version: "Cache-Control: public, max-age=31536000, immutable"; without
//   it, or with another one (a page of an older build), the current bytes with "no-cache", so
//   nothing is kept for a year under a name that does not match it. versioned false (the page
//   at "/") always answers "no-cache".
// - the form chosen by Accept-Encoding, with Content-Encoding, and "Vary: Accept-Encoding" on
//   every reply of an asset that has compressed forms; ETag "tag", "tag-gzip" or "tag-br";
//   If-None-Match holding it answers 304.
// - a GET with Range is answered from the identity bytes: one range 206, several the whole 200,
//   none satisfiable 416; If-Range other than the identity ETag answers the whole.
void serveStaticAsset(const http::Request& req, http::Response& resp, const StaticAsset& asset, bool versioned = true);

}  // namespace vq
