/*
 * Checks how a request's path becomes a handler call: paths are cleaned and decoded, query values
 * are picked out, and the router either runs the best matching handler or redirects to the
 * canonical path. Everything is a table of inputs and expected results, run without a socket. In
 * the router cases each handler writes a tag, so the body shows which pattern won. Path joining in
 * the slash style is checked separately.
 */
#include <gtest/gtest.h>

#include "http/router.h"
#include "http/url.h"
#include "platform/fspath.h"

using namespace vq::http;

// The result starts with one slash, and a ".." at the root is dropped, so "/../a" gives "/a". A
// trailing slash survives because it matters to routing: "/a//b//" gives "/a/b/".
TEST(Url, CleanRequestPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"/", "/"},
                 {"", "/"},
                 {"/api/info", "/api/info"},
                 {"/api//info", "/api/info"},
                 {"/a/./b", "/a/b"},
                 {"/a/../b", "/b"},
                 {"/../a", "/a"},
                 {"/fonts/", "/fonts/"},
                 {"/a//b//", "/a/b/"},
                 {"/a/..", "/"},
                 {"a/b", "/a/b"},
                 {"/.", "/"}}) {
    EXPECT_EQ(cleanRequestPath(c.in), c.out) << c.in;
  }
}

TEST(Url, DecodingAndQuery) {
  EXPECT_EQ(decodePath("/a%20b/%E0%A6%95"), "/a b/\xe0\xa6\x95");
  // One cut or non-hex escape fails the whole path instead of being passed through as text.
  EXPECT_FALSE(decodePath("/a%2"));
  EXPECT_FALSE(decodePath("/a%zz"));
  EXPECT_EQ(firstQueryValue("id=1&id=2", "id"), "1");
  // "%2B" is a real plus, while a bare plus in a query stands for a space.
  EXPECT_EQ(firstQueryValue("x=1&offset=%2B5", "offset"), "+5");
  EXPECT_EQ(firstQueryValue("a=b+c", "a"), "b c");
  // A key without "=" is present with an empty value, which differs from the missing key in the
  // next check.
  EXPECT_EQ(firstQueryValue("id", "id"), "");
  EXPECT_FALSE(firstQueryValue("ids=1", "id"));
  // A pair with a bad escape is skipped, so the later one is found.
  EXPECT_EQ(firstQueryValue("id=%zz&id=ok", "id"), "ok");
  // Raw CR and LF would end a header line, so an escaped path must not contain them.
  EXPECT_EQ(escapePath("/a b/\r\n"), "/a%20b/%0D%0A");
}

// In the "/" syntax on every system; the Windows syntax has its own rows in fspath_test.cpp.
TEST(FsPath, JoinDirBaseRel) {
  namespace fp = vq::fspath;
  constexpr auto S = fp::PathStyle::Slash;
  EXPECT_EQ(fp::dir("config.json", S), ".");
  EXPECT_EQ(fp::join(fp::dir("config.json", S), "history.json", S), "history.json");
  EXPECT_EQ(fp::join(fp::dir("/x/my.json", S), "history.json", S), "/x/history.json");
  EXPECT_EQ(fp::base("/a/b/", S), "b");
  EXPECT_EQ(fp::rel("/r", "/r/a/b.txt", S), "a/b.txt");
  EXPECT_EQ(fp::rel("/r", "/r", S), ".");
  EXPECT_EQ(fp::rel("/r/x", "/r/y/z", S), "../y/z");
  EXPECT_EQ(fp::rel("/", "/a", S), "a");
}

TEST(Router, MatchesExactAndLongestPrefix) {
  auto tag = [](std::string name) { return [name](Request&, Response& r) { r.write(name); }; };
  Router router({{"/", tag("index")},
                 {"/api/info", tag("info")},
                 {"/fonts/", tag("fonts")},
                 {"/offer/", tag("offer")},
                 {"/offer-thumb/", tag("thumb")}});
  struct Case {
    std::string path;
    std::string query;
    int status;
    std::string body;
    std::string location;
  };
  // Only patterns ending in a slash match what lies below them, so "/api/info/" falls to "/". A
  // path that lacks just that slash, like "/fonts", is redirected with its query kept. Request
  // paths are given decoded, and Location is escaped again: "/a b//c" becomes "/a%20b/c".
  std::vector<Case> cases = {
      {"/", "", 200, "index", ""},
      {"/api/info", "", 200, "info", ""},
      {"/api/info/", "", 200, "index", ""},
      {"/api/other", "", 200, "index", ""},
      {"/fonts/x.ttf", "", 200, "fonts", ""},
      {"/offer-thumb/1", "", 200, "thumb", ""},
      {"/offer/1", "", 200, "offer", ""},
      {"/fonts", "a=1", 301, "", "/fonts/?a=1"},
      {"/offer", "", 301, "", "/offer/"},
      {"/api//info", "x=%20", 301, "", "/api/info?x=%20"},
      {"/a/../api/info", "", 301, "", "/api/info"},
      {"/a b//c", "", 301, "", "/a%20b/c"},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = "GET";
    req.path = c.path;
    req.rawQuery = c.query;
    Response resp;
    router(req, resp);
    EXPECT_EQ(resp.status, c.status) << c.path;
    if (c.status == 200) {
      ASSERT_EQ(resp.body.size(), 1u);
      EXPECT_EQ(resp.body[0].data, c.body) << c.path;
    } else {
      EXPECT_EQ(resp.headers.get("Location").value_or(""), c.location) << c.path;
    }
  }
}
