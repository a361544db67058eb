// The page's assets as a browser meets them: the form chosen by Accept-Encoding, Vary and an
// entity tag per form, revalidation, HEAD, byte ranges, and caching by version.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_app.h"
#include "web/static_assets.h"

using vq::test::HttpClient;
using vq::test::TestApp;

namespace {

constexpr const char* kYear = "public, max-age=31536000, immutable";

std::vector<const vq::StaticAsset*> compressible() {
  std::vector<const vq::StaticAsset*> out;
  for (std::size_t i = 0; i < vq::embedded::kStaticAssetCount; ++i) {
    const auto& a = vq::embedded::kStaticAssets[i];
    if (!a.gzip.empty() || !a.brotli.empty()) out.push_back(&a);
  }
  return out;
}

std::string versioned(const vq::StaticAsset& a) { return std::string(a.path) + "?v=" + std::string(a.version); }

// The URLs of a text that carry a version ("/page/x.css?v=...", "./x.mjs?v=..."), each from
// the quote or bracket before it, with "./" made "/page/".
std::vector<std::string> versionedUrls(const std::string& text) {
  std::vector<std::string> urls;
  for (std::size_t at = text.find("?v="); at != std::string::npos; at = text.find("?v=", at + 1)) {
    std::size_t start = text.find_last_of("\"'(", at);
    if (start == std::string::npos || at + 19 > text.size()) continue;
    std::string path = text.substr(start + 1, at - start - 1);
    if (path.starts_with("./")) path = "/page/" + path.substr(2);
    urls.push_back(path + text.substr(at, 19));
  }
  return urls;
}

// A place where text names url with a quote or bracket right after it: without a version.
bool namesBare(const std::string& text, const std::string& url) {
  for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + 1)) {
    const std::size_t end = at + url.size();
    if (end < text.size() && std::string_view("\"')").find(text[end]) != std::string_view::npos) return true;
  }
  return false;
}

// Every text asset the page loads has both forms, each smaller than the text itself.
TEST(StaticAssets, TextsAreStoredCompressed) {
  std::set<std::string> paths;
  for (const auto* a : compressible()) {
    paths.insert(std::string(a->path));
    EXPECT_LT(a->gzip.size(), a->identity.size()) << a->path;
    EXPECT_LT(a->brotli.size(), a->identity.size()) << a->path;
  }
  for (const char* p :
       {"/page/index.html", "/page/style.css", "/page/main.mjs", "/page/strings.mjs", "/icon.svg", "/hash-worker.js"}) {
    EXPECT_TRUE(paths.count(p)) << p;
  }
  EXPECT_FALSE(paths.count("/fonts/solaimanlipi-bold.woff2"));
}

// Only the static files are compressed: a reply that carries this PC's data (the API) never is,
// so no secret ever shares a compressed body with text a request chose.
TEST(StaticAssets, RepliesMadePerRequestAreNeverCompressed) {
  TestApp t;
  HttpClient c(t.port());
  for (const char* target : {"/api/info", "/api/peers", "/manifest.webmanifest", "/nothing"}) {
    auto r = c.request("GET", target, "", {{"Accept-Encoding", "br, gzip"}});
    EXPECT_FALSE(r.header("Content-Encoding")) << target;
    EXPECT_FALSE(r.header("Vary")) << target;
    EXPECT_FALSE(r.header("ETag")) << target;
  }
}

// One request per row of the table, for each compressible asset: the form sent, its tag, and
// what every reply of the asset says alike (Vary, type, length of what was sent).
TEST(StaticAssets, FormChosenByAcceptEncoding) {
  TestApp t;
  HttpClient c(t.port());
  struct Case {
    std::optional<std::string> acceptEncoding;
    std::string encoding;  // Content-Encoding sent, "" for none
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {"gzip", "gzip"},
      {"br", "br"},
      {"gzip, deflate, br, zstd", "br"},
      {"gzip;q=1, br;q=0.5", "gzip"},
      {"br;q=0, gzip;q=0.2", "gzip"},
      {"gzip;q=0, br;q=0", ""},
      {"identity", ""},
      {"*", "br"},
      {"*;q=0", ""},
      {"deflate", ""},
  };
  for (const auto* a : compressible()) {
    std::set<std::string> tags;
    for (const auto& k : cases) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (k.acceptEncoding) headers.emplace_back("Accept-Encoding", *k.acceptEncoding);
      const std::string label = std::string(a->path) + " " + k.acceptEncoding.value_or("(none)");
      auto r = c.request("GET", versioned(*a), "", headers);
      ASSERT_EQ(r.status, 200) << label;
      EXPECT_EQ(r.header("Content-Encoding").value_or(""), k.encoding) << label;
      EXPECT_EQ(r.header("Vary"), "Accept-Encoding") << label;
      EXPECT_EQ(r.header("Content-Type"), std::string(a->type)) << label;
      const std::string_view expected = k.encoding == "gzip" ? a->gzip : k.encoding == "br" ? a->brotli : a->identity;
      EXPECT_TRUE(r.body == expected) << label;
      EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size())) << label;
      const std::string tag = r.header("ETag").value_or("");
      EXPECT_EQ(tag, "\"" + std::string(a->tag) + (k.encoding.empty() ? "" : "-" + k.encoding) + "\"") << label;
      tags.insert(tag);
    }
    EXPECT_EQ(tags.size(), 3u) << a->path << ": one tag per form";
  }
}

// A browser asks again with the tag it holds: 304 for the form it would get, the form again
// when it asks for another one.
TEST(StaticAssets, RevalidatedByEntityTag) {
  TestApp t;
  HttpClient c(t.port());
  for (const char* path : {"/page/main.mjs", "/icon.svg", "/fonts/hind-siliguri-700.woff2"}) {
    const vq::StaticAsset* a = vq::staticAsset(path);
    ASSERT_NE(a, nullptr) << path;
    auto first = c.request("GET", path, "", {{"Accept-Encoding", "br"}});
    const std::string tag = first.header("ETag").value_or("");
    ASSERT_FALSE(tag.empty()) << path;
    EXPECT_EQ(first.header("Cache-Control"), "no-cache") << path;
    for (const std::string& inm : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
      auto again = c.request("GET", path, "", {{"Accept-Encoding", "br"}, {"If-None-Match", inm}});
      EXPECT_EQ(again.status, 304) << path << " " << inm;
      EXPECT_EQ(again.body, "") << path;
      EXPECT_EQ(again.header("ETag"), tag) << path;
      EXPECT_EQ(again.header("Cache-Control"), "no-cache") << path;
      EXPECT_EQ(again.header("Vary").has_value(), !a->brotli.empty()) << path;
    }
    // The identity form's tag does not stand for the Brotli form, nor the other way round.
    auto other = c.request("GET", path, "", {{"If-None-Match", tag}});
    EXPECT_EQ(other.status, a->brotli.empty() ? 304 : 200) << path;
    if (!a->brotli.empty()) {
      EXPECT_TRUE(other.body == a->identity) << path;
    }
  }
  auto page = c.get("/");
  auto again = c.request("GET", "/", "", {{"If-None-Match", page.header("ETag").value_or("-")}});
  EXPECT_EQ(again.status, 304);
}

TEST(StaticAssets, HeadSaysWhatGetWouldSend) {
  TestApp t;
  HttpClient c(t.port());
  for (const auto* a : compressible()) {
    for (const char* ae : {"br", "gzip", "identity"}) {
      auto g = c.request("GET", versioned(*a), "", {{"Accept-Encoding", ae}});
      auto h = c.request("HEAD", versioned(*a), "", {{"Accept-Encoding", ae}});
      EXPECT_EQ(h.status, 200) << a->path << " " << ae;
      for (const char* name : {"Content-Length", "Content-Encoding", "ETag", "Vary", "Cache-Control", "Content-Type"}) {
        EXPECT_EQ(h.header(name), g.header(name)) << a->path << " " << ae << " " << name;
      }
      EXPECT_EQ(h.body, "");
    }
  }
}

// A byte range counts bytes of the identity form, whatever Accept-Encoding says: positions in a
// compressed form are not something a client can know.
TEST(StaticAssets, RangesAreServedFromTheIdentityForm) {
  TestApp t;
  HttpClient c(t.port());
  const vq::StaticAsset* a = vq::staticAsset("/page/strings.mjs");
  ASSERT_NE(a, nullptr);
  const std::string text(a->identity);
  const std::string size = std::to_string(text.size());
  const std::string identityTag = "\"" + std::string(a->tag) + "\"";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string contentRange;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{{"Range", "bytes=0-99"}}, 206, "bytes 0-99/" + size, text.substr(0, 100)},
      {{{"Range", "bytes=-10"}},
       206,
       "bytes " + std::to_string(text.size() - 10) + "-" + std::to_string(text.size() - 1) + "/" + size,
       text.substr(text.size() - 10)},
      {{{"Range", "bytes=0-0,5-9"}}, 200, "", text},
      {{{"Range", "bytes=" + size + "-"}}, 416, "bytes */" + size, "416 requested range not satisfiable\n"},
      {{{"Range", "bytes=10-19"}, {"If-Range", identityTag}}, 206, "bytes 10-19/" + size, text.substr(10, 10)},
      {{{"Range", "bytes=10-19"}, {"If-Range", "\"stale\""}}, 200, "", text},
  };
  for (const auto& k : cases) {
    auto headers = k.headers;
    headers.emplace_back("Accept-Encoding", "gzip, br");
    auto r = c.request("GET", versioned(*a), "", headers);
    const std::string label = k.headers.front().second + (k.headers.size() > 1 ? " " + k.headers[1].second : "");
    EXPECT_EQ(r.status, k.status) << label;
    EXPECT_FALSE(r.header("Content-Encoding")) << label;
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding") << label;
    EXPECT_EQ(r.header("Content-Range").value_or(""), k.contentRange) << label;
    EXPECT_TRUE(r.body == k.body) << label;
    if (k.status != 416) {
      EXPECT_EQ(r.header("ETag"), identityTag) << label;
    } else {
      EXPECT_FALSE(r.header("Cache-Control")) << label;
    }
  }
}

// The page names everything it loads by version, and every such URL is kept for a year; the
// page itself, an address without a version and one with an older version are asked again.
TEST(StaticAssets, CachedByVersion) {
  TestApp t;
  HttpClient c(t.port());
  auto page = c.get("/");
  EXPECT_EQ(page.header("Cache-Control"), "no-cache");
  EXPECT_EQ(c.get("/?v=" + std::string(vq::staticAsset("/page/index.html")->version)).header("Cache-Control"),
            "no-cache");
  // Every URL of the markup, the style sheet and the modules that carries a version.
  std::set<std::string> urls;
  std::vector<std::string> texts = {page.body};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (const std::string& url : versionedUrls(texts[i])) {
      if (!urls.insert(url).second) continue;
      auto r = c.get(url);
      EXPECT_EQ(r.status, 200) << url;
      EXPECT_EQ(r.header("Cache-Control"), kYear) << url;
      if (url.find(".css?") != std::string::npos || url.find(".mjs?") != std::string::npos) texts.push_back(r.body);
    }
  }
  EXPECT_GT(texts.size(), 20u) << "the markup, its style sheet and its modules";
  for (const char* expected : {"/page/style.css", "/page/main.mjs", "/page/dom.mjs", "/icon.svg", "/hash-worker.js",
                               "/fonts/solaimanlipi-normal.woff2", "/fonts/hind-siliguri-700.woff2"}) {
    EXPECT_TRUE(std::any_of(urls.begin(), urls.end(), [&](const std::string& u) { return u.starts_with(expected); }))
        << expected << " is named by version";
  }
  // No page file, font, icon or worker is named without its version.
  for (std::size_t i = 0; i < vq::embedded::kStaticAssetCount; ++i) {
    const std::string path(vq::embedded::kStaticAssets[i].path);
    for (const auto& text : texts) {
      EXPECT_FALSE(namesBare(text, path)) << path;
      if (path.starts_with("/page/")) {
        EXPECT_FALSE(namesBare(text, "./" + path.substr(6))) << path;
      }
    }
  }
  for (const char* path : {"/page/main.mjs", "/icon.svg", "/fonts/hind-siliguri-600.woff2", "/hash-worker.js"}) {
    const vq::StaticAsset* a = vq::staticAsset(path);
    ASSERT_NE(a, nullptr) << path;
    auto bareReply = c.get(path);
    EXPECT_EQ(bareReply.header("Cache-Control"), "no-cache") << path;
    // An older build's version: today's bytes, never kept under that name.
    auto stale = c.get(std::string(path) + "?v=0123456789abcdef");
    EXPECT_EQ(stale.status, 200) << path;
    EXPECT_EQ(stale.header("Cache-Control"), "no-cache") << path;
    EXPECT_TRUE(stale.body == a->identity) << path;
    EXPECT_EQ(c.get(std::string(path) + "?v=" + std::string(a->version) + "x").header("Cache-Control"), "no-cache");
  }
}

}  // namespace
