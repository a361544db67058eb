// The built program as a process, SIGKILLed in the middle of a folder sent as one job on three
// connections, and started again: the files whose put was answered "done" are done, the others
// go on from their bytes, and every file is there once, whole, with one history entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/json.h"
#include "platform/fspath.h"
#include "support/digests.h"
#include "support/http_client.h"
#include "support/job_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

using vq::test::HttpClient;
using vq::test::Process;
using namespace vq::test::job_client;

namespace {

constexpr const char* kDiscoveryPort = "47614";  // this test's own; the HTTP port is chosen by the system

// Both runs get the same config file and receive folder, which is all the second process has to
// find the first one's work by. Port 0 lets the system pick, so the port has to be read from the
// output of each run.
std::unique_ptr<Process> launch(const std::string& config, const std::string& dir) {
  return std::make_unique<Process>(std::vector<std::string>{VQ_BINARY, "-no-open", "-auto-accept", "-port", "0",
                                                            "-discovery-port", kDiscoveryPort, "-config", config,
                                                            "-dir", dir});
}

// Returns 0 when no such line comes within 30 seconds or it holds no address. The 10 skips
// "localhost:", and stoi stops at the first character that is no digit, so "localhost:21700
// (this computer)" gives 21700.
int reportedPort(Process& p) {
  auto line = p.waitForLine([](const std::string& l) { return l.find("(this computer)") != std::string::npos; },
                            std::chrono::seconds(30));
  if (!line) return 0;
  auto at = line->find("localhost:");
  return at == std::string::npos ? 0 : std::stoi(line->substr(at + 10));
}

// The reply describes 400 files, hence the raised limit of 1,048,576 values.
vq::json::Value parsedBig(const std::string& body) {
  auto v = vq::json::parseOnly(body, vq::json::Limits{.depth = 8, .values = 1 << 20});
  EXPECT_TRUE(v) << body.substr(0, 200);
  return v ? *v : vq::json::Value();
}

}  // namespace

TEST(ProcessRestart, AJobKilledHalfWayGoesOnWithNothingLostOrDoubled) {
  vq::test::TempDir t;
  const std::string dir = t / "recv", config = t / "config/config.json";
  ASSERT_TRUE(vq::fspath::mkdirAll(dir).ok());
  std::vector<SentFile> files;
  for (int i = 0; i < 400; ++i) {
    // Sizes run from 2,000 to 26,339 bytes and no two are equal, so content stored under the wrong
    // path cannot pass the comparison at the end.
    std::string data(static_cast<std::size_t>(2000 + i * 61), '\0');
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 13 + i) & 0xff);
    // The number keeps each file name unique across the four folders; the history check relies on
    // that.
    files.push_back({"Photos/" + std::to_string(i % 4) + "/IMG_" + std::to_string(i) + ".jpg", data});
  }
  const std::string key = vq::test::jobKey(21);
  std::set<std::size_t> answered;  // files whose put was answered "done"
  // Kept outside the block because the second run sends to the ids handed out by the first.
  std::vector<std::string> ids;
  {
    auto first = launch(config, dir);
    const int port = reportedPort(*first);
    ASSERT_GT(port, 0) << "no report";
    HttpClient c(port);
    auto s = parsedBig(startJob(c, key, jobStartBody(files)).body);
    ASSERT_EQ(s["status"], "approved");
    ids = fileIds(s);
    std::mutex mu;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> lanes;
    for (int l = 0; l < 3; ++l) {
      lanes.emplace_back([&] {
        // Once the program is killed replies stop (the client throws): whatever was not
        // answered is not counted.
        try {
          HttpClient lane(port);
          // The shared counter gives each index to one lane only. An index taken but not answered
          // is left for the second run.
          for (std::size_t i; (i = next++) < files.size();) {
            auto r = put(lane, ids[i], files[i].data, key);
            if (r.status != 200) return;
            std::lock_guard lock(mu);
            answered.insert(i);
          }
        } catch (const std::exception&) {
        }
      });
    }
    // Waits for 133 of the 400 answers, so the kill falls while the lanes are still sending.
    ASSERT_TRUE(vq::test::eventually(std::chrono::seconds(30), [&] {
      std::lock_guard lock(mu);
      return answered.size() >= files.size() / 3;
    }));
    // SIGKILL cannot be caught, so the program gets no chance to save anything on its way out.
    int status = first->killAndWait(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
    // After the joins nothing else touches the set, so it is read without the lock from here on.
    for (auto& th : lanes) th.join();
  }
  ASSERT_LT(answered.size(), files.size()) << "the kill came after the last file";

  auto second = launch(config, dir);
  const int port = reportedPort(*second);
  ASSERT_GT(port, 0) << "no report after the restart";
  HttpClient c(port);
  auto s = parsedBig(startJob(c, key, jobStartBody(files)).body);
  ASSERT_EQ(s["status"], "approved");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = s["files"][i];
    // Checked in one direction only: a file may have been finished while its reply was lost in the
    // kill, so "done" without an answer is fine.
    if (answered.count(i)) {
      EXPECT_EQ(f.value("status", ""), "done") << files[i].relPath << " was answered done before the kill";
    }
    if (f.value("status", "") == "done") {
      EXPECT_EQ(f["sha256"], vq::test::sha256Hex(files[i].data)) << files[i].relPath;
      continue;
    }
    // Sending resumes at the byte count the restarted program reports, under the id from before
    // the kill.
    auto r = put(c, ids[i], files[i].data, key, f["received"].get<std::int64_t>());
    ASSERT_EQ(r.status, 200) << files[i].relPath << " " << r.body;
  }
  std::map<std::string, std::string> want, got;
  for (const auto& f : files) want[f.relPath] = f.data;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      got[std::filesystem::relative(e.path(), dir).generic_string()] = vq::test::readAll(e.path());
  }
  for (const auto& [path, bytes] : want) EXPECT_TRUE(got.count(path) && got[path] == bytes) << path;
  // The reverse comparison catches second copies and partial files left in the folder.
  for (const auto& entry : got) EXPECT_TRUE(want.count(entry.first)) << entry.first << " should not be there";
  // The history keeps the newest 200: each of them once.
  auto history = vq::json::parseOnly(c.get("/api/history").body).value()["history"];
  EXPECT_EQ(history.size(), 200u);
  std::set<std::string> names;
  // insert reports false for a name already seen, as when a file is entered both before and after
  // the restart.
  for (const auto& e : history) EXPECT_TRUE(names.insert(e["name"].get<std::string>()).second) << e["name"];
  second->killAndWait(SIGTERM);
}
