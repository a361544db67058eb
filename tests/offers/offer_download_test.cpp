// Downloads of offered files over real sockets with raw requests, where a client would hide
// what the server sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/http_date.h"
#include "offers/offer_download_fixture.h"
#include "support/http_client.h"

using vq::test::offers::kModified;
using vq::test::offers::kModifiedText;
using vq::test::offers::OfferDownload;

TEST_F(OfferDownload, SeveralRangesComeAsMultipartByteranges) {
  vq::test::HttpClient c(app_->port());
  // Of 1000 bytes, "990-" means 990 to 999. The ranges are deliberately out of order, because the
  // parts must come back in the order asked for and not sorted.
  auto r = c.request("GET", "/offer/1", "", {{"Range", "bytes=990-,0-9,100-109"}});
  ASSERT_EQ(r.status, 206);
  auto type = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  // The server chooses the boundary, so the expected body can be built only after reading it from
  // the header.
  std::string boundary = type.substr(prefix.size());
  std::string file = vq::test::readAll(files_ / "small.txt");
  struct Part {
    std::size_t from, to;
  };
  // Each part: delimiter, its two headers, a blank line, the bytes; then the close delimiter.
  std::string expected;
  bool first = true;
  for (Part p : {Part{990, 999}, {0, 9}, {100, 109}}) {
    // The line break before a delimiter belongs to the delimiter, not to the part's data, so the
    // first one goes without it. Both ends are included, hence the + 1: 990 to 999 is 10 bytes.
    expected += (first ? "--" : "\r\n--") + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                "Content-Range: bytes " + std::to_string(p.from) + "-" + std::to_string(p.to) + "/1000\r\n\r\n" +
                file.substr(p.from, p.to - p.from + 1);
    first = false;
  }
  expected += "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));

  // The same request as HEAD: the same length, no body; the connection stays usable.
  auto head = c.request("HEAD", "/offer/1", "", {{"Range", "bytes=990-,0-9,100-109"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(expected.size()));
  // Body bytes wrongly sent after the HEAD reply would be read as the start of this one, so a
  // clean 200 shows that none were.
  EXPECT_EQ(c.get("/api/offers").status, 200);
}

TEST_F(OfferDownload, ConditionsAndUnsatisfiableRanges) {
  vq::test::HttpClient c(app_->port());
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::size_t bodySize;
  };
  const std::string older = "Mon, 01 Jan 2024 00:00:00 GMT";
  // The file has 1000 bytes, so a range from 5000 cannot be met. "*" matches any existing file,
  // while the tag "abc" does not match this one. If-None-Match overrules If-Modified-Since, which
  // is why that pair gives 200 despite the equal date. If-Range allows the part only when its date
  // is the file's own; otherwise the whole file is sent. An unreadable date, an unknown unit and
  // overlapping ranges are ignored, and also give the whole file.
  const Case cases[] = {
      {{{"Range", "bytes=5000-"}}, 416, 0},
      {{{"If-Unmodified-Since", older}}, 412, 0},
      {{{"If-Unmodified-Since", kModifiedText}}, 200, 1000},
      {{{"If-Match", "\"abc\""}}, 412, 0},
      {{{"If-Match", "*"}}, 200, 1000},
      {{{"If-None-Match", "*"}}, 304, 0},
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModifiedText}}, 200, 1000},
      {{{"If-Modified-Since", "not a date"}}, 200, 1000},
      {{{"Range", "bytes=0-9"}, {"If-Range", kModifiedText}}, 206, 10},
      {{{"Range", "bytes=0-9"}, {"If-Range", older}}, 200, 1000},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"etag\""}}, 200, 1000},
      {{{"Range", "bytes=0-99,50-60"}}, 200, 1000},
      {{{"Range", "pages=1"}}, 200, 1000},
  };
  for (const auto& cs : cases) {
    auto r = c.request("GET", "/offer/1", "", cs.headers);
    std::string what = cs.headers.front().first + ": " + cs.headers.front().second;
    EXPECT_EQ(r.status, cs.status) << what;
    // Errors carry a text of their own, so bodySize is not compared for them. They must not carry
    // the file's date either. A 304 takes the other branch and must have an empty body.
    if (cs.status >= 400) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << what;
      EXPECT_FALSE(r.header("Last-Modified")) << what;
    } else {
      EXPECT_EQ(r.body.size(), cs.bodySize) << what;
    }
  }
  auto r = c.request("GET", "/offer/1", "", {{"Range", "bytes=5000-"}});
  // With no range to report, the header gives just the size, so a client can ask again within it.
  EXPECT_EQ(r.header("Content-Range"), "bytes */1000");
  auto notModified = c.request("GET", "/offer/1", "", {{"If-Modified-Since", kModifiedText}});
  EXPECT_EQ(notModified.status, 304);
  // A 304 has no body and gives no length, but it still repeats the date the client's copy is
  // checked against.
  EXPECT_FALSE(notModified.header("Content-Length"));
  EXPECT_EQ(notModified.header("Last-Modified"), kModifiedText);
}

TEST_F(OfferDownload, TypesBySniffingAndFilesAsTheyAreNow) {
  vq::test::HttpClient c(app_->port());
  // Neither name has an extension, so the type has to come from the content: plain words for
  // README, the PNG signature for picture.
  EXPECT_EQ(c.get("/offer/2").header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(c.get("/offer/3").header("Content-Type"), "image/png");

  // A file that grew after start-up: listed with its old size, served at its new one.
  std::ofstream(files_ / "small.txt", std::ios::app) << std::string(500, 'x');
  // The temporary stream is closed at the end of its statement, so the 500 extra bytes are in the
  // file before this request.
  EXPECT_NE(c.get("/api/offers").body.find(R"("name":"small.txt","size":1000)"), std::string::npos);
  auto grown = c.get("/offer/1");
  EXPECT_EQ(grown.body.size(), 1500u);
  // Appending also moved the modification time, so the fixture's stamp no longer holds.
  EXPECT_NE(grown.header("Last-Modified"), kModifiedText);

  // A file that is gone is not found.
  std::filesystem::remove(files_ / "README");
  auto gone = c.get("/offer/2");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}
