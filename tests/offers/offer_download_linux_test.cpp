// Downloads of offered files with the clients people use: curl, wget and aria2c. Linux-only:
// the tools are the Linux ones, started as child processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "offers/offer_download_fixture.h"
#include "platform/platform.h"

using vq::test::offers::digest;
using vq::test::offers::kModifiedText;

namespace {

class OfferDownloadByTools : public vq::test::offers::OfferDownload {
 protected:
  OfferDownloadByTools() {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  }

  // Runs a command and fails the test when it cannot run or ends with another status.
  std::string run(const std::vector<std::string>& argv, int status = 0) {
    // An error here means the program could not be run at all; a program that ran and failed is
    // caught by the status check below.
    auto r = vq::platform::runProgram(argv);
    if (!r.ok()) {
      ADD_FAILURE() << argv[0] << ": " << r.error() << " (scripts/setup.sh test installs it)";
      return "";
    }
    // The output is returned even when the status is wrong, so the caller's own checks still run
    // and add detail.
    EXPECT_EQ(r->exitStatus, status) << argv[0] << ": " << r->output;
    return r->output;
  }
};

}  // namespace

TEST_F(OfferDownloadByTools, CurlWholeFileRangeHeadAndIfModifiedSince) {
  std::string headers = out_ / "headers";
  // The body goes to one file and the headers to another, which leaves only the status code from
  // -w on standard output.
  std::string code = run({"curl", "-sS", "-o", out_ / "whole", "-D", headers, "-w", "%{http_code}", url(0)});
  EXPECT_EQ(code, "200");
  EXPECT_EQ(digest(out_ / "whole"), digest(files_ / "big file.bin"));
  std::string h = vq::test::readAll(headers);
  // The length is 8 * 1024 * 1024 + 123 = 8388731. The space in the name must arrive as %20.
  for (const char* want : {"Content-Disposition: attachment; filename*=UTF-8''big%20file.bin\r\n",
                           "Content-Length: 8388731\r\n", "Accept-Ranges: bytes\r\n",
                           "Content-Type: application/octet-stream\r\n", "X-Content-Type-Options: nosniff\r\n"}) {
    EXPECT_NE(h.find(want), std::string::npos) << want << " in\n" << h;
  }
  EXPECT_NE(h.find(std::string("Last-Modified: ") + kModifiedText + "\r\n"), std::string::npos) << h;

  // Both ends of a range count, so 0-99 is 100 bytes, and the total after the slash stays 1000.
  code = run({"curl", "-sS", "-r", "0-99", "-o", out_ / "part", "-D", headers, "-w", "%{http_code}", url(1)});
  EXPECT_EQ(code, "206");
  EXPECT_EQ(vq::test::readAll(out_ / "part"), vq::test::readAll(files_ / "small.txt").substr(0, 100));
  EXPECT_NE(vq::test::readAll(headers).find("Content-Range: bytes 0-99/1000\r\n"), std::string::npos);

  // With -I curl sends HEAD and prints the headers, so the output can be searched directly.
  std::string head = run({"curl", "-sS", "-I", url(1)});
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;

  // If-Modified-Since: not newer gives 304 (and no body); an older date gives the file.
  EXPECT_EQ(run({"curl", "-sS", "-o", out_ / "ims", "-w", "%{http_code}", "-z", kModifiedText, url(1)}), "304");
  EXPECT_EQ(
      run({"curl", "-sS", "-o", out_ / "ims", "-w", "%{http_code}", "-z", "Mon, 01 Jan 2024 00:00:00 GMT", url(1)}),
      "200");
  // Both requests name the same output file, so its 1000 bytes come from the second one.
  EXPECT_EQ(vq::test::readAll(out_ / "ims").size(), 1000u);
}

TEST_F(OfferDownloadByTools, WgetResumesACutDownload) {
  // What a download cut after 3 MB leaves behind.
  std::string partial = out_ / "resumed.bin";
  // With -c wget asks for the bytes from the end of the existing file on, here from 3000000. The
  // digest matches only if the rest was joined at exactly that place.
  vq::test::writeAll(partial, vq::test::readAll(files_ / "big file.bin").substr(0, 3'000'000));
  run({"wget", "-q", "--no-proxy", "-c", "-O", partial, url(0)});
  EXPECT_EQ(digest(partial), digest(files_ / "big file.bin"));
}

TEST_F(OfferDownloadByTools, Aria2FourParallelRangeConnections) {
  // By default aria2 does not split a file this small, so -k1M is needed to get several
  // connections for 8 MiB. Overwriting without renaming keeps the result under the name that the
  // digest reads.
  run({"aria2c", "-q", "-x4", "-s4", "-k1M", "--file-allocation=none", "--allow-overwrite=true",
       "--auto-file-renaming=false", "-d", out_.path(), "-o", "aria.bin", url(0)});
  EXPECT_EQ(digest(out_ / "aria.bin"), digest(files_ / "big file.bin"));
}
