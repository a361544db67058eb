#include "web/assets.h"

#include "http/byte_ranges.h"
#include "http/front.h"

namespace vq {

namespace embedded {
extern const std::pair<std::string_view, std::string_view> asset_page_files[];
extern const std::size_t asset_page_files_count;
extern const std::string_view asset_font_hind_400;
extern const std::string_view asset_font_hind_600;
extern const std::string_view asset_font_hind_700;
extern const std::string_view asset_font_solaiman_normal;
extern const std::string_view asset_font_solaiman_bold;
extern const std::string_view asset_awake_webm;
extern const std::string_view asset_awake_mp4;
}  // namespace embedded

const std::map<std::string, std::string, std::less<>>& fontTypes() {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"hind-siliguri-400.ttf", "font/ttf"},     {"hind-siliguri-600.ttf", "font/ttf"},
      {"hind-siliguri-700.ttf", "font/ttf"},     {"solaimanlipi-normal.woff2", "font/woff2"},
      {"solaimanlipi-bold.woff2", "font/woff2"},
  };
  return types;
}

std::string_view embeddedFont(std::string_view name) {
  static const std::map<std::string_view, const std::string_view*> files = {
      {"hind-siliguri-400.ttf", &embedded::asset_font_hind_400},
      {"hind-siliguri-600.ttf", &embedded::asset_font_hind_600},
      {"hind-siliguri-700.ttf", &embedded::asset_font_hind_700},
      {"solaimanlipi-normal.woff2", &embedded::asset_font_solaiman_normal},
      {"solaimanlipi-bold.woff2", &embedded::asset_font_solaiman_bold},
  };
  auto it = files.find(name);
  return it == files.end() ? std::string_view() : *it->second;
}

std::string_view pageFile(std::string_view name) {
  for (std::size_t i = 0; i < embedded::asset_page_files_count; ++i) {
    if (embedded::asset_page_files[i].first == name) return embedded::asset_page_files[i].second;
  }
  return {};
}

std::string_view pageFileType(std::string_view name) {
  if (name.ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

std::vector<std::string_view> pageFileNames() {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < embedded::asset_page_files_count; ++i)
    names.push_back(embedded::asset_page_files[i].first);
  return names;
}

void handleIndex(http::Request& req, http::Response& resp) {
  if (req.path != "/") {
    http::notFound(resp);
    return;
  }
  resp.headers.set("Content-Type", "text/html; charset=utf-8");
  resp.write(pageFile("index.html"));
}

void handlePageFile(http::Request& req, http::Response& resp) {
  if (req.method != "GET" && req.method != "HEAD") {
    http::plainError(resp, 405, "method not allowed");
    return;
  }
  std::string_view name = req.path;
  if (name.starts_with("/page/")) name.remove_prefix(6);
  std::string_view data =
      name.empty() || name.find('/') != std::string_view::npos ? std::string_view() : pageFile(name);
  if (data.empty()) {
    http::notFound(resp);
    return;
  }
  resp.headers.set("Content-Type", pageFileType(name));
  resp.headers.set("Content-Length", std::to_string(data.size()));
  if (req.method == "GET") resp.write(data);
}

void handleIcon(http::Request&, http::Response& resp) {
  resp.headers.set("Content-Type", "image/svg+xml");
  resp.write(embedded::asset_icon);
}

void handleManifest(http::Request&, http::Response& resp) {
  json::Value icon = json::Value::object();
  icon["purpose"] = "any";
  icon["sizes"] = "any";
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
  if (req.method != "GET" && req.method != "HEAD") {
    http::plainError(resp, 405, "method not allowed");
    return;
  }
  resp.headers.set("Content-Type", "text/javascript; charset=utf-8");
  resp.headers.set("Content-Security-Policy", kHashWorkerPolicy);
  resp.headers.set("Content-Length", std::to_string(embedded::asset_hash_worker.size()));
  if (req.method == "GET") resp.write(embedded::asset_hash_worker);
}

void handleFont(http::Request& req, http::Response& resp) {
  if (req.method != "GET" && req.method != "HEAD") {
    http::plainError(resp, 405, "method not allowed");
    return;
  }
  std::string_view name = req.path;
  if (name.size() >= 7 && name.substr(0, 7) == "/fonts/") name.remove_prefix(7);
  auto type = fontTypes().find(name);
  std::string_view data = type == fontTypes().end() ? std::string_view() : embeddedFont(name);
  if (data.empty()) {
    http::notFound(resp);
    return;
  }
  resp.headers.set("Content-Type", type->second);
  resp.headers.set("Content-Length", std::to_string(data.size()));
  resp.headers.set("Cache-Control", "public, max-age=31536000, immutable");
  if (req.method == "GET") resp.write(data);
}

void handleAwakeVideo(http::Request& req, http::Response& resp) {
  if (req.method != "GET" && req.method != "HEAD") {
    http::plainError(resp, 405, "method not allowed");
    return;
  }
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
  resp.headers.set("Cache-Control", "public, max-age=31536000, immutable");
  resp.headers.set("Accept-Ranges", "bytes");
  if (ranges.kind == http::RangeRequest::Kind::Ranges && ranges.ranges.size() == 1) {
    const http::ByteRange& r = ranges.ranges.front();
    resp.status = 206;
    resp.headers.set("Content-Range", http::contentRange(r, data.size()));
    data = data.substr(r.start, r.length);
  }
  resp.headers.set("Content-Length", std::to_string(data.size()));
  if (req.method == "GET") resp.write(data);
}

}  // namespace vq
