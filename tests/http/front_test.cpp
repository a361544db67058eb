/*
 * Poses requests to the app through callFront, which takes the peer address as plain text, so a
 * test can speak as this PC or as another device on the network. Tests that need an app build
 * their own from offline(), so nothing set in one carries over to the next. Most rules are tables
 * of cases run in a loop, with the case streamed into the failure message. Together they fix what
 * a reply carries whatever its status, and which callers may reach the settings.
 */
#include <gtest/gtest.h>

#include "http/front.h"
#include "platform/files.h"
#include "support/test_app.h"

using vq::test::callFront;
using vq::test::CallResult;
using vq::test::TestApp;
using vq::test::offline;

namespace {

// Whole values are compared, so even a reordered policy directive or method list fails.
void expectSevenHeaders(const CallResult& r) {
  EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.headers.get("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.headers.get("Referrer-Policy"), "no-referrer");
  // No 'unsafe-inline': the page's script and style are files of its own.
  EXPECT_EQ(r.headers.get("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; "
            "connect-src *; frame-ancestors 'none'");
  // Any origin may read a reply, so these headers keep nobody away from the settings; the 403
  // tested in LocalOnlyGuard does that.
  EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.headers.get("Access-Control-Allow-Headers"),
            "Content-Type, Content-Digest, Repr-Digest, Idempotency-Key");
}

}  // namespace

TEST(Front, EveryReplyCarriesTheSevenHeaders) {
  TestApp t(offline());
  struct Case {
    std::string method, target, peer;
    int status;
  };
  std::vector<Case> cases = {
      {"GET", "/api/info", "127.0.0.1:1", 200},
      {"OPTIONS", "/api/settings", "192.168.1.20:5000", 204},
      {"OPTIONS", "/nowhere", "192.168.1.20:5000", 204},
      {"GET", "/api//info", "127.0.0.1:1", 301},
      {"POST", "/api/settings", "192.168.1.20:5000", 403},
      {"GET", "/index.html", "127.0.0.1:1", 404},
  };
  for (const auto& c : cases) {
    auto r = callFront(t.app(), c.method, c.target, "", c.peer);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    expectSevenHeaders(r);
    if (c.status == 204) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST(Front, NotFoundIsPlainText) {
  TestApp t(offline());
  auto r = callFront(t.app(), "GET", "/favicon.ico");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Front, LocalOnlyGuard) {
  TestApp t(offline());
  struct Case {
    std::string peer;
    // A list of pairs, not a map, keeps repeated names and their order.
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"127.0.0.1:4000", {}, true},
      {"127.0.0.2:4000", {}, true},
      {"[::1]:4000", {}, true},
      {"192.168.1.20:4000", {}, false},
      {"[fe80::1]:4000", {}, false},
      {"10.0.0.5:4000", {{"Origin", "http://localhost:8765"}}, false},
      {"127.0.0.1:4000", {{"Origin", "http://localhost:8765"}}, true},
      {"127.0.0.1:4000", {{"Origin", "http://LOCALHOST"}}, true},
      {"127.0.0.1:4000", {{"Origin", "http://127.0.0.2:8765"}}, true},
      {"127.0.0.1:4000", {{"Origin", "http://[::1]:8765"}}, true},
      {"127.0.0.1:4000", {{"Origin", "http://evil.example"}}, false},
      {"127.0.0.1:4000", {{"Origin", "http://192.168.1.10:8765"}}, false},
      {"127.0.0.1:4000", {{"Origin", "null"}}, false},
      {"127.0.0.1:4000", {{"Origin", "http://127.0.0.1.evil.example"}}, false},
      // A page rebound to 127.0.0.1 sends its own name in Host and no Origin.
      {"127.0.0.1:4000", {{"Host", "evil.example:8765"}}, false},
      {"127.0.0.1:4000", {{"Host", "localhost:8765"}}, true},
      {"127.0.0.1:4000", {{"Host", "127.0.0.1"}}, true},
      {"127.0.0.1:4000", {{"Host", "[::1]:8765"}}, true},
      // Two values of one header: the guard cannot know which one a browser meant.
      {"127.0.0.1:4000", {{"Origin", "http://localhost:8765"}, {"Origin", "http://evil.example"}}, false},
      {"127.0.0.1:4000", {{"Origin", "http://evil.example"}, {"Origin", "http://localhost:8765"}}, false},
      {"127.0.0.1:4000", {{"Origin", "http://localhost:8765"}, {"Origin", "http://localhost:8765"}}, false},
      {"127.0.0.1:4000", {{"Host", "localhost:8765"}, {"Host", "evil.example"}}, false},
  };
  for (const auto& c : cases) {
    auto r = callFront(t.app(), "GET", "/api/settings", "", c.peer, c.headers);
    std::string what = c.peer;
    for (const auto& h : c.headers) what += " " + h.first + "=" + h.second;
    if (c.allowed) {
      EXPECT_EQ(r.status, 200) << what;
    } else {
      EXPECT_EQ(r.status, 403) << what;
      EXPECT_EQ(r.body, "{\"error\":\"this can only be done on the receiving PC itself\"}\n") << what;
      EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
      // Without this header a page of another origin could not read the error text.
      EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin"), "*") << what;
    }
  }
}

TEST(Front, IsLocalhostReadsOnlyThePeer) {
  struct Case {
    const char* peer;
    bool local;
  };
  for (Case c : {Case{"127.0.0.1:1", true},
                 {"127.255.0.9:1", true},
                 {"[::1]:1", true},
                 {"[::ffff:127.0.0.1]:1", true},
                 {"128.0.0.1:1", false},
                 {"[::2]:1", false},
                 {"[fe80::1%eth0]:1", false},
                 {"garbage", false},
                 {"", false}}) {
    vq::http::Request req;
    req.peer = c.peer;
    req.headers.add("Host", "localhost");
    EXPECT_EQ(vq::http::isLocalhost(req), c.local) << c.peer;
  }
}

TEST(Front, InfoAnswersAnyMethod) {
  TestApp t(offline());
  t.app().serverPort = 8765;
  const std::string os = vq::platform::kWindowsPaths ? "windows" : "linux";
  for (const char* m : {"GET", "POST", "PUT"}) {
    auto r = callFront(t.app(), m, "/api/info", "", "192.168.1.20:4000");
    ASSERT_EQ(r.status, 200) << m;
    // Compared as text, so the alphabetical key order and the final newline are part of the
    // contract. isLocalhost is false because the peer is 192.168.1.20.
    EXPECT_EQ(r.body,
              "{\"app\":\"velquora\",\"autoAccept\":false,\"ips\":null,\"isLocalhost\":false,\"name\":\"TEST-PC\","
              "\"os\":\"" +
                  os + "\",\"port\":8765,\"version\":\"3.0.1\"}\n");
  }
}
