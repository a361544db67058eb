/*
 * Answers the requests for the web page and what it loads from bytes linked into the program.
 * Handlers look an asset up by its URL path and pass it to serveStaticAsset, which settles
 * caching, stored form and ranges. Two replies are made here instead: the manifest is built as
 * JSON, and the awake video is sent from its own byte views with its own range handling. The other
 * functions read the same asset table by bare file name, without any HTTP.
 */
#include "web/assets.h"

#include "http/byte_ranges.h"
#include "http/front.h"
#include "web/static_assets.h"

namespace vq {

namespace embedded {
extern const std::string_view asset_awake_webm;
extern const std::string_view asset_awake_mp4;
}  // namespace embedded

namespace {

// On false the 405 reply is already in resp, so the caller must return without adding to it.
bool getOrHead(const http::Request& req, http::Response& resp) {
  if (req.method == "GET" || req.method == "HEAD") return true;
  http::plainError(resp, 405, "method not allowed");
  return false;
}

// The asset at prefix + name, where name is one plain file name; nullptr otherwise.
const StaticAsset* namedAsset(std::string_view path, std::string_view prefix) {
  // The lookup below searches the whole table by full path, so this test keeps one route from
  // serving another route's assets. A deeper path such as "/fonts/a/b" leaves the name "a/b" and
  // is refused.
  if (!path.starts_with(prefix)) return nullptr;
  std::string_view name = path.substr(prefix.size());
  if (name.empty() || name.find('/') != std::string_view::npos) return nullptr;
  return staticAsset(path);
}

}  // namespace

// The map is filled from the asset table on the first call and the same one is returned after
// that. Its std::less<> lets find() take a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& fontTypes() {
  static const std::map<std::string, std::string, std::less<>> types = [] {
    std::map<std::string, std::string, std::less<>> t;
    for (std::size_t i = 0; i < embedded::kStaticAssetCount; ++i) {
      const StaticAsset& a = embedded::kStaticAssets[i];
      // 7 is the length of "/fonts/", so "/fonts/x.woff2" is entered as "x.woff2".
      if (a.path.starts_with("/fonts/")) t.emplace(a.path.substr(7), a.type);
    }
    return t;
  }();
  return types;
}

// The view points at the asset's stored bytes, not at the path string built for the lookup, so it
// stays valid after the return.
std::string_view embeddedFont(std::string_view name) {
  if (fontTypes().find(name) == fontTypes().end()) return {};
  const StaticAsset* a = staticAsset("/fonts/" + std::string(name));
  return a ? a->identity : std::string_view();
}

std::string_view pageFile(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const StaticAsset* a = staticAsset("/page/" + std::string(name));
  return a ? a->identity : std::string_view();
}

// The ending alone decides and the table is not asked, so every name without one of the two
// endings gets the HTML type.
std::string_view pageFileType(std::string_view name) {
  if (name.ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

std::vector<std::string_view> pageFileNames() {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < embedded::kStaticAssetCount; ++i) {
    std::string_view path = embedded::kStaticAssets[i].path;
    // 6 is the length of "/page/": "/page/main.mjs" is listed as "main.mjs", the form pageFile
    // takes.
    if (path.starts_with("/page/")) names.push_back(path.substr(6));
  }
  return names;
}

// Only the exact path "/" gets the page. The table must hold "/page/index.html", because the
// lookup result is dereferenced directly.
void handleIndex(http::Request& req, http::Response& resp) {
  if (req.path != "/") {
    http::notFound(resp);
    return;
  }
  // The page itself is always asked again (a new build is seen at once); what it loads is
  // named by version and kept.
  serveStaticAsset(req, resp, *staticAsset("/page/index.html"), false);
}

void handlePageFile(http::Request& req, http::Response& resp) {
  if (!getOrHead(req, resp)) return;
  const StaticAsset* asset = namedAsset(req.path, "/page/");
  if (!asset) {
    http::notFound(resp);
    return;
  }
  // Here the "?v=" rule applies, also to "index.html" when it is asked for by its own path.
  serveStaticAsset(req, resp, *asset);
}

void handleIcon(http::Request& req, http::Response& resp) { serveStaticAsset(req, resp, *staticAsset("/icon.svg")); }

void handleManifest(http::Request&, http::Response& resp) {
  json::Value icon = json::Value::object();
  icon["purpose"] = "any";
  icon["sizes"] = "any";
  // The path webRoutes gives to handleIcon; change both together.
  icon["src"] = "/icon.svg";
  icon["type"] = "image/svg+xml";
  json::Value m = json::Value::object();
  m["background_color"] = "#0f172a";
  m["description"] = "Direct file transfer on your Wi-Fi \u2014 no cloud, no account.";
  m["display"] = "standalone";
  m["icons"] = json::Value::array({icon});
  m["name"] = "Velquora";
  m["short_name"] = "Velquora";
  m["start_url"] = "/";
  m["theme_color"] = "#0284c7";
  http::writeJSON(resp, m);
}

void handleHashWorker(http::Request& req, http::Response& resp) {
  if (!getOrHead(req, resp)) return;
  serveStaticAsset(req, resp, *staticAsset("/hash-worker.js"));
  // Set after serving, so a 304 or 416 carries the worker's policy too.
  resp.headers.set("Content-Security-Policy", kHashWorkerPolicy);
}

void handleFont(http::Request& req, http::Response& resp) {
  if (!getOrHead(req, resp)) return;
  const StaticAsset* asset = namedAsset(req.path, "/fonts/");
  if (!asset) {
    http::notFound(resp);
    return;
  }
  serveStaticAsset(req, resp, *asset);
}

void handleAwakeVideo(http::Request& req, http::Response& resp) {
  if (req.method != "GET" && req.method != "HEAD") {
    http::plainError(resp, 405, "method not allowed");
    return;
  }
  // Both video routes come here, and any path but "/awake.webm" means the MP4 form.
  const bool webm = req.path == "/awake.webm";
  std::string_view data = webm ? embedded::asset_awake_webm : embedded::asset_awake_mp4;
  // Safari plays media only from a server that answers byte ranges: it asks for "bytes=0-1"
  // first. One range is answered with 206; several get the whole file, which is allowed and
  // costs nothing at this size (a few KB).
  http::RangeRequest ranges;
  if (auto range = req.header("Range")) ranges = http::parseRange(*range, data.size());
  if (ranges.kind == http::RangeRequest::Kind::Unsatisfiable) {
    http::plainError(resp, 416, "416 requested range not satisfiable");
    resp.headers.set("Content-Range", "bytes */" + std::to_string(data.size()));
    return;
  }
  resp.headers.set("Content-Type", webm ? "video/webm" : "video/mp4");
  // The URL carries no version, so browsers may keep the old bytes for a year after the video
  // changes under the same path.
  resp.headers.set("Cache-Control", "public, max-age=31536000, immutable");
  resp.headers.set("Accept-Ranges", "bytes");
  // From here data is only the part to send, so the length is taken afterwards: "bytes=0-1" gives
  // a Content-Length of 2.
  data = http::selectedBytes(resp, data, ranges);
  resp.headers.set("Content-Length", std::to_string(data.size()));
  if (req.method == "GET") resp.write(data);
}

}  // namespace vq
