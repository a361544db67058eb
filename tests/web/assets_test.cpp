/*
 * Asks a running TestApp over HTTP for the web page's files and compares status, headers and bytes
 * with the files on disk. The page's own texts come back with versions written into their URLs, so
 * withoutVersions() takes those out before the comparison; the fonts, icon, videos and hash worker
 * are compared byte for byte. The expected bytes are read from the source and generated folders
 * while the tests run, so a file edited after the build no longer matches what is served. Each
 * test makes its own TestApp and client and needs no other test to have run before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_app.h"
#include "web/assets.h"
#include "web/static_assets.h"

using vq::test::HttpClient;
using vq::test::TestApp;

namespace {
// rel is relative to src/web. The path starts at VQ_SOURCE_DIR, so the tests need the source tree
// at hand, whatever folder they are started from.
std::string sourceFile(const std::string& rel) {
  return vq::test::readAll(std::string(VQ_SOURCE_DIR) + "/src/web/" + rel);
}
// A served page file without the versions the build put into its URLs: its source again.
std::string withoutVersions(const std::string& served) {
  // A version is "?v=" and 16 lower-case hex digits, 19 characters in all. In
  // a.css?v=0123456789abcdef" the match is at 5 and copying goes on at 24, the closing quote. A
  // shorter or non-hex value is copied unchanged, so it shows up as a difference from the source.
  std::string out;
  for (std::size_t i = 0; i < served.size(); ++i) {
    // find_first_not_of returns npos when only hex digits follow up to the end of the text. That
    // is larger than i + 19, so a version at the very end counts too; the length check before it
    // keeps a cut-off one from passing.
    if (served.compare(i, 3, "?v=") == 0 && i + 19 <= served.size() &&
        served.find_first_not_of("0123456789abcdef", i + 3) >= i + 19) {
      // 18 and not 19, because the loop's own ++i adds the last step.
      i += 18;
      continue;
    }
    out += served[i];
  }
  return out;
}
}  // namespace

// The markup has two addresses, "/" here and "/page/index.html" in the next test. A query does not
// change what "/" serves, while "/index.html" at the top level is a 404 like an unknown path.
TEST(Assets, PageIsServedFromMemoryForSlashOnly) {
  TestApp t;
  HttpClient c(t.port());
  std::string page = sourceFile("page/index.html");
  // An empty source would let an empty reply pass the comparisons below.
  ASSERT_FALSE(page.empty());
  for (const char* target : {"/", "/?lang=en"}) {
    auto r = c.get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(withoutVersions(r.body), page);
    // Together with the line above, this proves that the reply differs from the source by versions
    // alone, and that it holds at least one.
    EXPECT_NE(r.body, page) << "the page names what it loads by version";
  }
  // "/" answers POST with the page as well, unlike the files under "/page/", which answer 405.
  EXPECT_EQ(withoutVersions(c.post("/").body), page);
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  for (const char* target : {"/index.html", "/favicon.ico", "/api/nothing"}) {
    auto r = c.get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Every file of the page's folder is served under "/page/" as it is, with its type; nothing else
// there is.
TEST(Assets, PageFilesAreServedAsTheyAre) {
  TestApp t;
  HttpClient c(t.port());
  // The folder itself is the list to compare with, so a file added to it without being built into
  // the program fails the test.
  std::vector<std::string> onDisk;
  for (const auto& e : std::filesystem::directory_iterator(std::string(VQ_SOURCE_DIR) + "/src/web/page")) {
    onDisk.push_back(e.path().filename().string());
  }
  // directory_iterator gives names in no set order. Only this side is sorted, so pageFileNames()
  // has to return its names already in order.
  std::sort(onDisk.begin(), onDisk.end());
  const auto names = vq::pageFileNames();
  std::vector<std::string> served(names.begin(), names.end());
  EXPECT_EQ(served, onDisk);
  for (const auto& name : onDisk) {
    const std::string file = sourceFile("page/" + name);
    // A name that ends in neither .mjs nor .css is expected to be HTML, so a file of another kind
    // in the folder needs its own case here.
    const std::string type = name.ends_with(".mjs")   ? "text/javascript; charset=utf-8"
                             : name.ends_with(".css") ? "text/css; charset=utf-8"
                                                      : "text/html; charset=utf-8";
    auto r = c.get("/page/" + name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.header("Content-Type"), type) << name;
    // EXPECT_TRUE on a comparison, rather than EXPECT_EQ, keeps a failure from printing two whole
    // files.
    EXPECT_TRUE(withoutVersions(r.body) == file) << name;
    auto h = c.request("HEAD", "/page/" + name);
    EXPECT_EQ(h.status, 200) << name;
    // The length is that of the reply with its versions, not of the source file, which is shorter
    // where URLs carry one.
    EXPECT_EQ(h.header("Content-Length"), std::to_string(r.body.size())) << name;
    EXPECT_TRUE(h.body.empty()) << name;
  }
  struct Case {
    std::string method, target;
    int status;
  };
  // The method is refused for a file that exists; names are matched with their case, and only
  // directly under "/page/".
  for (const Case& k :
       {Case{"POST", "/page/main.mjs", 405}, Case{"GET", "/page/", 404}, Case{"GET", "/page/nothing.mjs", 404},
        Case{"GET", "/page/MAIN.MJS", 404}, Case{"GET", "/page/x/main.mjs", 404}}) {
    auto r = c.request(k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << k.target;
  }
}

// The fonts the build made (cut to the page's letters, as WOFF2), each under the name the style
// sheet gives it: kept for a year under its version, asked again without it.
TEST(Assets, Fonts) {
  TestApp t;
  HttpClient c(t.port());
  const std::vector<std::string> names = {"hind-siliguri-400.woff2", "hind-siliguri-600.woff2",
                                          "hind-siliguri-700.woff2", "solaimanlipi-bold.woff2",
                                          "solaimanlipi-normal.woff2"};
  std::vector<std::string> listed;
  for (const auto& entry : vq::fontTypes()) listed.push_back(entry.first);
  // Compares the order too: fontTypes() has to list the names sorted, as they are above.
  EXPECT_EQ(listed, names);
  for (const auto& [name, type] : vq::fontTypes()) {
    std::string file = vq::test::readAll(std::string(VQ_WEB_GENERATED) + "/fonts/" + name);
    ASSERT_FALSE(file.empty()) << name;
    // rfind with position 0 can match only at the start, so this is a prefix test: a WOFF2 file
    // begins with these four bytes.
    EXPECT_EQ(file.rfind("wOF2", 0), 0u) << name;
    EXPECT_EQ(type, "font/woff2");
    // staticAsset() gives a null pointer for a path it does not know, and the version is read
    // through the pointer next, so the test stops here in that case.
    const vq::StaticAsset* asset = vq::staticAsset("/fonts/" + name);
    ASSERT_NE(asset, nullptr) << name;
    const std::string versioned = "/fonts/" + name + "?v=" + std::string(asset->version);
    // Both addresses send the same bytes, and only Cache-Control differs. The versioned one may be
    // kept for a year because a new build's font gets a new URL.
    for (const std::string& target : {versioned, "/fonts/" + name}) {
      const std::string cache = target == versioned ? "public, max-age=31536000, immutable" : "no-cache";
      auto r = c.get(target);
      EXPECT_EQ(r.status, 200) << target;
      EXPECT_EQ(r.header("Content-Type"), type);
      EXPECT_EQ(r.header("Content-Length"), std::to_string(file.size()));
      EXPECT_EQ(r.headerCount("Content-Length"), 1u);
      EXPECT_EQ(r.header("Cache-Control"), cache) << target;
      EXPECT_TRUE(r.body == file) << target;
      auto h = c.request("HEAD", target);
      EXPECT_EQ(h.status, 200);
      EXPECT_EQ(h.header("Content-Length"), std::to_string(file.size()));
      EXPECT_EQ(h.header("Content-Type"), type);
      EXPECT_EQ(h.header("Cache-Control"), cache) << target;
    }
    // Already compressed: no other form, so nothing varies.
    auto br = c.request("GET", versioned, "", {{"Accept-Encoding", "br, gzip"}});
    EXPECT_FALSE(br.header("Content-Encoding")) << name;
    EXPECT_FALSE(br.header("Vary")) << name;
  }
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // The method is checked before the name: POST for an unknown font is 405, not 404. Methods are
  // matched with their case, so "get" is refused as well.
  std::vector<Case> cases = {
      {"POST", "/fonts/hind-siliguri-400.woff2", 405, "method not allowed\n"},
      {"POST", "/fonts/unknown.ttf", 405, "method not allowed\n"},
      {"get", "/fonts/hind-siliguri-400.woff2", 405, "method not allowed\n"},
      {"GET", "/fonts/", 404, "404 page not found\n"},
      {"GET", "/fonts/HIND-SILIGURI-400.WOFF2", 404, "404 page not found\n"},
      {"GET", "/fonts/x/hind-siliguri-400.woff2", 404, "404 page not found\n"},
      // The TrueType files are what the build cuts the fonts from, not what it serves.
      {"GET", "/fonts/hind-siliguri-400.ttf", 404, "404 page not found\n"},
      {"GET", "/fonts/OFL-hind-siliguri.txt", 404, "404 page not found\n"},
  };
  for (const auto& k : cases) {
    auto r = c.request(k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target;
    EXPECT_EQ(r.body, k.body);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // The address without its slash redirects to "/fonts/", which is itself a 404 in the table
  // above: the folder is never listed.
  auto redirect = c.get("/fonts");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("Location"), "/fonts/");
}

TEST(Assets, ManifestAndIcon) {
  TestApp t;
  HttpClient c(t.port());
  auto m = c.get("/manifest.webmanifest");
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(m.body,
            "{\"background_color\":\"#0f172a\",\"description\":\"Direct file transfer on your Wi-Fi \u2014 no cloud, "
            "no account.\",\"display\":\"standalone\",\"icons\":[{\"purpose\":\"any\",\"sizes\":\"any\",\"src\":\"/"
            "icon.svg\",\"type\":\"image/svg+xml\"}],\"name\":\"Velquora\",\"short_name\":\"Velquora\",\"start_url\":"
            "\"/\",\"theme_color\":\"#0284c7\"}\n");
  auto i = c.get("/icon.svg");
  EXPECT_EQ(i.status, 200);
  EXPECT_EQ(i.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(i.body, sourceFile("icon.svg"));
  // A change to the icon has to change this number too. The file must stay on one line, without
  // even a newline at its end, which some editors add on saving.
  EXPECT_EQ(i.body.size(), 336u);
  EXPECT_EQ(i.body.find('\n'), std::string::npos);
}

// The keep-awake video: both files, whole and in byte ranges (Safari plays media only from a
// server that answers "bytes=0-1" with 206), and nothing but GET and HEAD.
TEST(Assets, AwakeVideo) {
  TestApp t;
  HttpClient c(t.port());
  for (const auto& [name, type] : {std::pair{"awake.webm", "video/webm"}, std::pair{"awake.mp4", "video/mp4"}}) {
    std::string file = sourceFile(std::string("awake/") + name);
    // More than 100 bytes are needed by the cases below: "bytes=100-" has to start inside the file
    // for a 206.
    ASSERT_GT(file.size(), 100u) << name;
    const std::string target = std::string("/") + name;
    const std::string size = std::to_string(file.size());
    auto r = c.get(target);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.header("Content-Type"), type);
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.header("Content-Length"), size);
    EXPECT_TRUE(r.body == file) << name;
    struct Case {
      std::string range;
      int status;
      std::string contentRange;
      std::string body;
    };
    const std::uint64_t n = file.size();
    std::vector<Case> cases = {
        {"bytes=0-1", 206, "bytes 0-1/" + size, file.substr(0, 2)},
        {"bytes=100-", 206, "bytes 100-" + std::to_string(n - 1) + "/" + size, file.substr(100)},
        {"bytes=-10", 206, "bytes " + std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + size,
         file.substr(n - 10)},
        {"bytes=0-0,5-9", 200, "", file},  // several ranges: the whole file
        {"bytes=" + size + "-", 416, "bytes */" + size, "416 requested range not satisfiable\n"},
        {"pages=1-2", 200, "", file},
    };
    for (const auto& k : cases) {
      auto p = c.request("GET", target, "", {{"Range", k.range}});
      EXPECT_EQ(p.status, k.status) << name << " " << k.range;
      // A missing header reads as "", which is how the table marks the replies that must not carry
      // one.
      EXPECT_EQ(p.header("Content-Range").value_or(""), k.contentRange) << name << " " << k.range;
      EXPECT_TRUE(p.body == k.body) << name << " " << k.range;
      EXPECT_EQ(p.header("Content-Length"), std::to_string(k.body.size())) << name << " " << k.range;
    }
    auto h = c.request("HEAD", target);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.header("Content-Length"), size);
    EXPECT_EQ(h.body, "");
    auto post = c.request("POST", target);
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, "method not allowed\n");
  }
  EXPECT_EQ(c.get("/awake.ogv").status, 404);
}

// The page's hash worker: the vendored library then our glue, as one script, under a policy that
// lets it compile its WebAssembly and nothing else; GET and HEAD only, like the fonts.
TEST(Assets, HashWorker) {
  TestApp t;
  HttpClient c(t.port());
  std::string library = sourceFile("vendor/hash-wasm-sha256.umd.min.js");
  std::string glue = sourceFile("hash-worker.js");
  ASSERT_FALSE(library.empty());
  ASSERT_FALSE(glue.empty());
  // The library comes first because the glue uses it, and nothing is put between them, so the end
  // of the one and the start of the other must parse as one script.
  const std::string worker = library + glue;
  auto r = c.get("/hash-worker.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(worker.size()));
  // A browser enforces all the policies it receives at once, so a second header could take back
  // the WebAssembly permission given by the first.
  EXPECT_EQ(r.headerCount("Content-Security-Policy"), 1u);
  EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'none'; script-src 'wasm-unsafe-eval'");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(r.body == worker);
  // The page itself keeps its own policy, without WebAssembly.
  EXPECT_EQ(c.get("/").header("Content-Security-Policy").value_or("wasm").find("wasm"), std::string::npos);

  auto h = c.request("HEAD", "/hash-worker.js");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(h.header("Content-Length"), std::to_string(worker.size()));
  EXPECT_EQ(h.body, "");

  for (const char* method : {"POST", "PUT", "get"}) {
    auto e = c.request(method, "/hash-worker.js");
    EXPECT_EQ(e.status, 405) << method;
    EXPECT_EQ(e.body, "method not allowed\n");
    EXPECT_EQ(e.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // An exact route: nothing below it, nothing beside it.
  for (const char* target : {"/hash-worker.js/x", "/hash-worker.json", "/HASH-WORKER.JS"}) {
    auto e = c.get(target);
    EXPECT_EQ(e.status, 404) << target;
    EXPECT_EQ(e.body, "404 page not found\n");
  }
}
