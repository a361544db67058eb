// The built program as a process: killed in the middle of an upload and started again, it
// resumes from the bytes on disk once the user approves again; stale partial files are
// cleaned at start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <random>
#include <thread>

#include "base/json.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "receive/paths.h"
#include "receive/uploads.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/request_bodies.h"
#include "support/temp_dir.h"

using vq::test::Process;
using vq::test::HttpClient;
using vq::test::startBody;
using vq::test::actionBody;

namespace {

constexpr const char* kDiscoveryPort = "47613";  // this test's own; the HTTP port is chosen by the system

std::unique_ptr<Process> launch(const std::string& config, const std::string& dir) {
  return std::make_unique<Process>(std::vector<std::string>{VQ_BINARY, "-no-open", "-port", "0", "-discovery-port",
                                                            kDiscoveryPort, "-config", config, "-dir", dir});
}

// The port from the report line "      http://localhost:PORT   (this computer)".
int reportedPort(Process& p) {
  auto line = p.waitForLine([](const std::string& l) { return l.find("(this computer)") != std::string::npos; },
                            std::chrono::seconds(30));
  if (!line) return 0;
  auto at = line->find("localhost:");
  return at == std::string::npos ? 0 : std::stoi(line->substr(at + 10));
}

std::int64_t sizeOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void age(const std::string& path, std::chrono::hours hours) {
  auto t =
      std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() - hours).time_since_epoch())
          .count();
  timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// The user of this PC accepts the upload in its page.
void approve(HttpClient& c, const std::string& id) {
  EXPECT_EQ(c.post("/api/pending/approve", actionBody("file", id)).body, "{\"ok\":true}\n");
}

}  // namespace

TEST(ProcessRestart, KilledMidUploadResumesFromTheBytesOnDisk) {
  vq::test::TempDir t;
  const std::string dir = t / "recv", config = t / "config/config.json";
  ASSERT_TRUE(vq::fspath::mkdirAll(dir + "/sub").ok());
  ASSERT_TRUE(vq::fspath::mkdirAll(dir + "/folder.part").ok());
  for (const char* n : {"stale.part", "young.part", "sub/stale.part"}) vq::test::writeAll(dir + "/" + n, "x");
  age(dir + "/stale.part", std::chrono::hours(49));
  age(dir + "/young.part", std::chrono::hours(47));
  age(dir + "/sub/stale.part", std::chrono::hours(49));
  age(dir + "/folder.part", std::chrono::hours(49));

  std::string data(3 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& ch : data) ch = static_cast<char>(rng());
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int64_t mib = 1 << 20;

  auto first = launch(config, dir);
  int port = reportedPort(*first);
  ASSERT_GT(port, 0) << "no report";
  // Clean-up ran before the report: only the stale top-level partial file is gone.
  EXPECT_EQ(sizeOnDisk(dir + "/stale.part"), -1);
  EXPECT_EQ(sizeOnDisk(dir + "/young.part"), 1);
  EXPECT_EQ(sizeOnDisk(dir + "/sub/stale.part"), 1);
  EXPECT_TRUE(vq::fspath::isDirectory(dir + "/folder.part"));

  const std::string start = startBody("film/clip.bin", size, "e2e-browser", "Phone");
  std::string id, part;
  {
    HttpClient c(port);
    auto started = vq::json::parseOnly(c.post("/api/upload/start", start).body).value();
    ASSERT_EQ(started["status"], "pending");
    id = started["id"];
    approve(c, id);
    part = vq::partialPath(dir + "/film/clip.bin", id);
    auto r = c.request("POST", "/api/upload/chunk?id=" + id + "&offset=0", data.substr(0, mib));
    ASSERT_EQ(r.body, "{\"received\":1048576}\n");

    // The next chunk stops part-way; the program dies while it waits for the rest. The chunk's
    // pieces reach the file a batch at a time, so more than a batch is sent for some of it to land.
    HttpClient cut(port);
    cut.sendRaw("POST /api/upload/chunk?id=" + id +
                "&offset=1048576 HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n" +
                data.substr(mib, mib + 300 * 1024));
    vq::test::eventually(std::chrono::seconds(10), [&] { return sizeOnDisk(part) > mib; });
    ASSERT_GT(sizeOnDisk(part), mib);
    int status = first->killAndWait(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
  }

  const std::int64_t onDisk = sizeOnDisk(part);
  auto second = launch(config, dir);
  port = reportedPort(*second);
  ASSERT_GT(port, 0) << "no report after the restart";
  HttpClient c(port);
  auto resumed = vq::json::parseOnly(c.post("/api/upload/start", start).body).value();
  EXPECT_EQ(resumed["id"], id);
  // A restart forgets every approval and trust: the user is asked again.
  EXPECT_EQ(resumed["status"], "pending");
  ASSERT_EQ(resumed["received"], onDisk);
  approve(c, id);

  auto r = c.request("POST", "/api/upload/chunk?id=" + id + "&offset=" + std::to_string(onDisk), data.substr(onDisk));
  EXPECT_EQ(r.body, "{\"received\":" + std::to_string(size) + "}\n");
  EXPECT_EQ(vq::json::parseOnly(c.post("/api/upload/finish?id=" + id).body).value()["name"], "clip.bin");
  EXPECT_EQ(vq::platform::sha256(vq::test::readAll(dir + "/film/clip.bin")), vq::platform::sha256(data));
  EXPECT_TRUE(
      second->waitForLine([](const std::string& l) { return l == "Received: clip.bin (3145728 bytes) from Phone"; },
                          std::chrono::seconds(10)));
  second->killAndWait(SIGTERM);
}
