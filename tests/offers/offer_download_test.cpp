// Downloads of offered files over real sockets with raw requests, where a client would hide
// what the server sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "http/http_date.h"
#include "offers/offer_download_fixture.h"
#include "platform/socket.h"
#include "support/eventually.h"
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

namespace {

// A download of /offer/0 on a connection of the test's own, from a loopback address.
vq::platform::Socket askForOffer(int port, const std::string& from) {
  auto c = vq::platform::connectTCP("127.0.0.1", port, from);
  if (!c || !c->sendAll("GET /offer/0 HTTP/1.1\r\nHost: x\r\n\r\n")) throw std::runtime_error("request failed");
  return std::move(*c);
}

// Everything until the stream ends or `total` bytes have come, read at most 1 MiB at a time,
// with a pause after each read.
std::string readFrom(const vq::platform::Socket& s, std::size_t total, std::chrono::milliseconds pause) {
  std::string got;
  std::vector<char> buf(1 << 20);
  while (got.size() < total) {
    auto r = s.receive(buf.data(), std::min(buf.size(), total - got.size()));
    if (r.status != vq::platform::IoStatus::Ok) return got;
    got.append(buf.data(), r.bytes);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return got;
}

}  // namespace

// Devices that ask for a large offered file and never read the reply hold their places only
// until newcomers need them: each newcomer is answered, in the place of a download that has not
// moved. A slow download from the address that holds the most, reading steadily, is never cut
// and arrives whole.
TEST(OfferDownloadFlood, UnreadDownloadsGiveWayToNewcomersAndASlowOneThatMovesGoesOn) {
  using namespace std::chrono_literals;
  vq::test::TempDir files;
  // More than the send and receive buffers of a loopback connection hold together.
  const std::string content = vq::test::offers::randomBytes(32u << 20, 7);
  vq::test::writeAll(files / "big.bin", content);
  vq::test::TestAppOptions o;
  o.offers = {{files / "big.bin", "big.bin", static_cast<std::int64_t>(content.size())}};
  o.server.maxConnections = 8;
  o.server.maxConnectionsPerAddress = 4;
  o.server.crowdedHeadTimeout = o.server.headTimeout;
  o.server.stalledAfter = 300ms;
  vq::test::TestApp t(std::move(o));

  // The address .2 holds the most: three downloads nobody reads and the slow one, opened last.
  std::vector<vq::platform::Socket> unread;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"}) {
    unread.push_back(askForOffer(t.port(), from));
    // Its first byte has come: it is being served (before that it counts as inside a head).
    ASSERT_EQ(readFrom(unread.back(), 1, 0ms), "H");
  }
  // The slow one reads its reply's head, then the file, 1 MiB every 20 ms, and keeps its place.
  vq::platform::Socket slowOne = askForOffer(t.port(), "127.0.0.2");
  std::string slowGot;
  while (slowGot.find("\r\n\r\n") == std::string::npos) {
    std::string more = readFrom(slowOne, 1, 0ms);
    ASSERT_EQ(more.size(), 1u) << slowGot;
    slowGot += more;
  }
  std::thread slow([&] { slowGot += readFrom(slowOne, content.size(), 20ms); });

  // Five newcomers, each answered once an unread download has waited long enough, each kept.
  std::vector<std::unique_ptr<vq::test::HttpClient>> newcomers;
  for (int i = 0; i < 5; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    EXPECT_TRUE(vq::test::eventually(20s, [&] {
      auto c = std::make_unique<vq::test::HttpClient>(t.port(), "127.0.0.1", from);
      if (c->get("/api/info").status != 200) return false;
      newcomers.push_back(std::move(c));
      return true;
    })) << from;
  }
  slow.join();
  auto end = slowGot.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(slowGot.substr(end + 4) == content) << "the slow download got " << slowGot.size() - end - 4 << " bytes";
  // Each newcomer took the place of one unread download, whose stream ended short; the others,
  // read now, come whole (the client then says it is done, and the server closes).
  int cut = 0;
  for (auto& c : unread) {
    c.shutdownWrite();
    if (readFrom(c, SIZE_MAX, 0ms).size() < content.size()) ++cut;
  }
  EXPECT_EQ(cut, 5);
}
