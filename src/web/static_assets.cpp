/*
 * Finds a build-time asset by its URL path and writes the complete reply for it. The order
 * matters: the stored form is chosen first, its entity tag follows from it, the tag decides on
 * 304, and only then are a range and the body settled. The asset table is only read, so requests
 * share no changing state.
 */
#include "web/static_assets.h"

#include <string>

#include "http/byte_ranges.h"
#include "http/content_coding.h"
#include "http/front.h"

namespace vq {

// The match is exact, and the pointer leads into the constant table, so callers never free it.
const StaticAsset* staticAsset(std::string_view path) {
  for (std::size_t i = 0; i < embedded::kStaticAssetCount; ++i) {
    if (embedded::kStaticAssets[i].path == path) return &embedded::kStaticAssets[i];
  }
  return nullptr;
}

namespace {

// Each stored form needs its own tag because its bytes differ. The quotes belong to the tag: a
// hash abc gives "abc" for identity and "abc-gzip" for gzip.
std::string entityTag(const StaticAsset& asset, http::ContentCoding coding) {
  std::string tag = "\"" + std::string(asset.tag);
  std::string_view name = http::contentCodingName(coding);
  if (!name.empty()) tag += "-" + std::string(name);
  return tag + "\"";
}

}  // namespace

void serveStaticAsset(const http::Request& req, http::Response& resp, const StaticAsset& asset, bool versioned) {
  using http::ContentCoding;
  const bool current = versioned && req.queryValue("v") == asset.version;
  const bool compressible = !asset.gzip.empty() || !asset.brotli.empty();
  const bool get = req.method == "GET";
  // Range counts for GET only; a HEAD with Range describes the whole form.
  const auto range = get ? req.header("Range") : std::nullopt;
  // A byte range counts bytes of one form; only the identity form has positions a client can
  // know in advance, so a ranged request is answered from it.
  const ContentCoding coding =
      range ? ContentCoding::Identity
            : http::chooseContentCoding(req.header("Accept-Encoding"), !asset.gzip.empty(), !asset.brotli.empty());
  std::string_view data = coding == ContentCoding::Gzip     ? asset.gzip
                          : coding == ContentCoding::Brotli ? asset.brotli
                                                            : asset.identity;
  const std::string etag = entityTag(asset, coding);

  // Set before the early returns, so a 304 or 416 also tells caches that the reply depends on
  // Accept-Encoding.
  if (compressible) resp.headers.set("Vary", "Accept-Encoding");
  resp.headers.set("Cache-Control", current ? "public, max-age=31536000, immutable" : "no-cache");
  resp.headers.set("ETag", etag);
  // The tag compared is that of the form chosen now: a client holding the gzip tag that now gets
  // Brotli receives a full reply.
  if (auto ifNoneMatch = req.header("If-None-Match"); ifNoneMatch && http::noneMatchHolds(*ifNoneMatch, etag)) {
    resp.status = 304;
    return;
  }
  resp.headers.set("Accept-Ranges", "bytes");
  http::RangeRequest ranges;
  if (range) {
    auto ifRange = req.header("If-Range");
    // When If-Range names other bytes, ranges keeps its default and the whole asset is sent, so a
    // client never joins parts of two builds.
    if (!ifRange || *ifRange == etag) ranges = http::parseRange(*range, data.size());
  }
  if (ranges.kind == http::RangeRequest::Kind::Unsatisfiable) {
    http::plainError(resp, 416, "416 requested range not satisfiable");
    // The error text is not the asset, so it must not be kept for a year or stored under the
    // asset's tag.
    resp.headers.remove("Cache-Control");
    resp.headers.remove("ETag");
    resp.headers.set("Content-Range", "bytes */" + std::to_string(data.size()));
    return;
  }
  resp.headers.set("Content-Type", asset.type);
  if (coding != ContentCoding::Identity) resp.headers.set("Content-Encoding", http::contentCodingName(coding));
  data = http::selectedBytes(resp, data, ranges);
  resp.headers.set("Content-Length", std::to_string(data.size()));
  if (req.method != "HEAD") resp.write(data);
}

}  // namespace vq
