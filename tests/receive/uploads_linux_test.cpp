// Uploads where Linux alone can set the scene: a symbolic link planted in the receive folder
// (Windows gives no ordinary user the right to make one) and a file size limit that makes the
// disk refuse bytes (RLIMIT_FSIZE has no Windows counterpart).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"
#include "receive/uploads.h"
#include "support/digests.h"
#include "support/upload_client.h"

using vq::test::HttpClient;
using vq::test::TestApp;
using vq::test::readAll;
using namespace vq::test::upload_client;

// A file that refuses bytes (here: past the file size limit, as with a full disk) fails the
// chunk and the console says why; what was written stays, and nothing the file refused turns up
// in a later chunk or in the file's digest.
TEST(UploadsLinux, FileRefusingBytesFailsTheChunkAndKeepsWhatWasWritten) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  const std::int64_t size = 600000, limit = 100000;
  std::string data(size, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string id = start(c, "full.bin", size);

  auto old = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto refused = chunk(c, id, 0, data.substr(0, 300000));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old);

  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "{\"error\":\"write failed\"}\n");
  auto lines = t.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "Could not receive full.bin: could not write ";
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
  EXPECT_NE(lines[0].find(vq::platform::errorText(EFBIG)), std::string::npos) << lines[0];
  EXPECT_EQ(parsed(c.get("/api/upload/status?id=" + id))["received"], limit);
  EXPECT_EQ(chunk(c, id, limit, data.substr(limit)).body, "{\"received\":600000}\n");
  EXPECT_EQ(readAll(part(t, "full.bin", id)), data);
  EXPECT_EQ(parsed(finish(c, id))["sha256"], vq::test::sha256Hex(data));
}

TEST(UploadsLinux, LinkPlantedAtThePartialNameIsNotFollowed) {
  TestApp t;
  HttpClient c(t.port());
  std::string outside = t.dir().path() + "/outside.txt";
  vq::test::writeAll(outside, "keep me as I am");
  std::string id = start(c, "victim.txt", 5, "browser-1", "pending");
  ASSERT_EQ(::symlink(outside.c_str(), part(t, "victim.txt", id).c_str()), 0);

  {
    auto u = t.app().uploads.getUpload(id);
    vq::LockGuard lock(u->mu);
    u->status = vq::TransferStatus::Approved;  // approval sets the status even when the file cannot be made
    EXPECT_FALSE(vq::preparePartial(t.app().receiveContext, *u, id).ok());
  }
  auto r = chunk(c, id, 0, "12345");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"could not open file\"}\n");
  EXPECT_EQ(finish(c, id).status, 404);
  EXPECT_EQ(c.post("/api/upload/start", startBody("victim.txt", 5)).body, "{\"error\":\"could not create file\"}\n");
  EXPECT_EQ(readAll(outside), "keep me as I am");
}
