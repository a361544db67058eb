// Downloads of offered files over real sockets, with the clients people use: curl, wget and
// aria2c, and with raw requests where a client hides what the server sent.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "http/http_date.h"
#include "platform/platform.h"
#include "support/http_client.h"
#include "support/test_app.h"

namespace {

// 2024-01-02 03:04:05 UTC, a Tuesday.
constexpr std::time_t kModified = 1704164645;
constexpr const char* kModifiedText = "Tue, 02 Jan 2024 03:04:05 GMT";

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

void setModified(const std::string& path, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::array<std::uint8_t, 32> digest(const std::string& path) { return vq::platform::sha256(vq::test::readAll(path)); }

class OfferDownload : public ::testing::Test {
 protected:
  OfferDownload() {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    vq::test::writeAll(files_ / "big file.bin", randomBytes(8 * 1024 * 1024 + 123, 1));
    vq::test::writeAll(files_ / "small.txt", randomBytes(1000, 2));
    vq::test::writeAll(files_ / "README", "plain words\n");
    vq::test::writeAll(files_ / "picture", "\x89PNG\r\n\x1A\n and more");
    for (const char* n : {"big file.bin", "small.txt", "README", "picture"}) setModified(files_ / n, kModified);
    vq::test::TestAppOptions o;
    o.offers = {{files_ / "big file.bin", "big file.bin", 8 * 1024 * 1024 + 123},
                {files_ / "small.txt", "small.txt", 1000},
                {files_ / "README", "README", 12},
                {files_ / "picture", "picture", 20}};
    app_ = std::make_unique<vq::test::TestApp>(std::move(o));
  }

  std::string url(int index) { return "http://127.0.0.1:" + std::to_string(app_->port()) + "/offer/" + std::to_string(index); }

  // Runs a command and fails the test when it cannot run or ends with another status.
  std::string run(const std::vector<std::string>& argv, int status = 0) {
    auto r = vq::platform::runProgram(argv);
    EXPECT_TRUE(r.started) << argv[0] << ": " << r.error << " (scripts/setup.sh test installs it)";
    EXPECT_EQ(r.exitStatus, status) << argv[0] << ": " << r.output;
    return r.output;
  }

  vq::test::TempDir files_;
  vq::test::TempDir out_;
  std::unique_ptr<vq::test::TestApp> app_;
};

}  // namespace

TEST_F(OfferDownload, CurlWholeFileRangeHeadAndIfModifiedSince) {
  std::string headers = out_ / "headers";
  std::string code = run({"curl", "-sS", "-o", out_ / "whole", "-D", headers, "-w", "%{http_code}", url(0)});
  EXPECT_EQ(code, "200");
  EXPECT_EQ(digest(out_ / "whole"), digest(files_ / "big file.bin"));
  std::string h = vq::test::readAll(headers);
  for (const char* want : {"Content-Disposition: attachment; filename*=UTF-8''big%20file.bin\r\n",
                           "Content-Length: 8388731\r\n", "Accept-Ranges: bytes\r\n",
                           "Content-Type: application/octet-stream\r\n", "X-Content-Type-Options: nosniff\r\n"}) {
    EXPECT_NE(h.find(want), std::string::npos) << want << " in\n" << h;
  }
  EXPECT_NE(h.find(std::string("Last-Modified: ") + kModifiedText + "\r\n"), std::string::npos) << h;

  code = run({"curl", "-sS", "-r", "0-99", "-o", out_ / "part", "-D", headers, "-w", "%{http_code}", url(1)});
  EXPECT_EQ(code, "206");
  EXPECT_EQ(vq::test::readAll(out_ / "part"), vq::test::readAll(files_ / "small.txt").substr(0, 100));
  EXPECT_NE(vq::test::readAll(headers).find("Content-Range: bytes 0-99/1000\r\n"), std::string::npos);

  std::string head = run({"curl", "-sS", "-I", url(1)});
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;

  // If-Modified-Since: not newer gives 304 (and no body); an older date gives the file.
  EXPECT_EQ(run({"curl", "-sS", "-o", out_ / "ims", "-w", "%{http_code}", "-z", kModifiedText, url(1)}), "304");
  EXPECT_EQ(run({"curl", "-sS", "-o", out_ / "ims", "-w", "%{http_code}", "-z", "Mon, 01 Jan 2024 00:00:00 GMT", url(1)}),
            "200");
  EXPECT_EQ(vq::test::readAll(out_ / "ims").size(), 1000u);
}

TEST_F(OfferDownload, WgetResumesACutDownload) {
  // What a download cut after 3 MB leaves behind.
  std::string partial = out_ / "resumed.bin";
  vq::test::writeAll(partial, vq::test::readAll(files_ / "big file.bin").substr(0, 3'000'000));
  run({"wget", "-q", "--no-proxy", "-c", "-O", partial, url(0)});
  EXPECT_EQ(digest(partial), digest(files_ / "big file.bin"));
}

TEST_F(OfferDownload, Aria2FourParallelRangeConnections) {
  run({"aria2c", "-q", "-x4", "-s4", "-k1M", "--file-allocation=none", "--allow-overwrite=true",
       "--auto-file-renaming=false", "-d", out_.path(), "-o", "aria.bin", url(0)});
  EXPECT_EQ(digest(out_ / "aria.bin"), digest(files_ / "big file.bin"));
}

TEST_F(OfferDownload, SeveralRangesComeAsMultipartByteranges) {
  vq::test::HttpClient c(app_->port());
  auto r = c.request("GET", "/offer/1", "", {{"Range", "bytes=990-,0-9,100-109"}});
  ASSERT_EQ(r.status, 206);
  auto type = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  std::string boundary = type.substr(prefix.size());
  std::string file = vq::test::readAll(files_ / "small.txt");
  struct Part {
    std::size_t from, to;
  };
  // Each part: delimiter, its two headers, a blank line, the bytes; then the close delimiter.
  std::string expected;
  bool first = true;
  for (Part p : {Part{990, 999}, {0, 9}, {100, 109}}) {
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
    if (cs.status >= 400) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << what;
      EXPECT_FALSE(r.header("Last-Modified")) << what;
    } else {
      EXPECT_EQ(r.body.size(), cs.bodySize) << what;
    }
  }
  auto r = c.request("GET", "/offer/1", "", {{"Range", "bytes=5000-"}});
  EXPECT_EQ(r.header("Content-Range"), "bytes */1000");
  auto notModified = c.request("GET", "/offer/1", "", {{"If-Modified-Since", kModifiedText}});
  EXPECT_EQ(notModified.status, 304);
  EXPECT_FALSE(notModified.header("Content-Length"));
  EXPECT_EQ(notModified.header("Last-Modified"), kModifiedText);
}

TEST_F(OfferDownload, TypesBySniffingAndFilesAsTheyAreNow) {
  vq::test::HttpClient c(app_->port());
  EXPECT_EQ(c.get("/offer/2").header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(c.get("/offer/3").header("Content-Type"), "image/png");

  // A file that grew after start-up: listed with its old size, served at its new one.
  std::ofstream(files_ / "small.txt", std::ios::app) << std::string(500, 'x');
  EXPECT_NE(c.get("/api/offers").body.find(R"("name":"small.txt","size":1000)"), std::string::npos);
  auto grown = c.get("/offer/1");
  EXPECT_EQ(grown.body.size(), 1500u);
  EXPECT_NE(grown.header("Last-Modified"), kModifiedText);

  // A file that is gone is not found.
  std::filesystem::remove(files_ / "README");
  auto gone = c.get("/offer/2");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}
