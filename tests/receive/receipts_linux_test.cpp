// A finish promises its job's receipt: a retry after a lost reply, even after a restart, is
// answered from it instead of making a second copy. With the settings folder's disk full that
// promise cannot be kept, so the file does not take its name until it can.
// Linux only: the full disk is a tmpfs mounted in a mount namespace of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/tmpfs.h"

using vq::test::callFront;
using vq::test::CallResult;
using vq::test::parsed;
using vq::test::TestApp;

namespace {

const std::string kPhone = "192.168.1.20:5000";

struct Folders {
  std::string config;
  std::string receive;
};

vq::test::TestAppOptions on(const Folders& f) {
  vq::test::TestAppOptions o = vq::test::offline("TEST-PC", true);
  o.configPath = f.config;
  o.receiveDir = f.receive;
  o.load = true;  // as start-up does: the receipts beside the settings are read
  return o;
}

// Start and one whole chunk of "hello"; the upload id.
std::string sendAllBytes(TestApp& t, const std::string& name) {
  auto started = callFront(t.app(), "POST", "/api/upload/start", vq::test::startBody(name, 5), kPhone);
  EXPECT_EQ(started.status, 200) << started.body;
  std::string id = parsed(started).value("id", "");
  auto c = callFront(t.app(), "POST", "/api/upload/chunk?id=" + id + "&offset=0", "hello", kPhone);
  EXPECT_EQ(c.status, 200) << c.body;
  return id;
}

CallResult finish(TestApp& t, const std::string& id, const std::string& jobKey) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!jobKey.empty()) headers.emplace_back("Idempotency-Key", "\"" + jobKey + "\"");
  return callFront(t.app(), "POST", "/api/upload/finish?id=" + id, "", kPhone, headers);
}

}  // namespace

TEST(ReceiptsOnAFullDisk, AFinishWhoseReceiptCannotBeSavedLeavesTheFileUnnamed) {
  std::string why;
  if (!vq::test::ownMountNamespace(why)) GTEST_SKIP() << why;
  vq::test::Tmpfs settingsDisk("256k");
  VQ_REQUIRE_TMPFS(settingsDisk);
  vq::test::TempDir receive;
  const Folders folders{settingsDisk / "Velquora/config.json", receive.path()};
  std::string id;
  {
    TestApp t(on(folders));
    id = sendAllBytes(t, "report.pdf");
    // A finish that promises no receipt (no job key) does not need the settings disk.
    std::string plain = sendAllBytes(t, "plain.txt");
    settingsDisk.fill();
    auto unkeyed = finish(t, plain, "");
    EXPECT_EQ(unkeyed.status, 200) << unkeyed.body;
    EXPECT_EQ(parsed(unkeyed).value("name", ""), "plain.txt");

    auto refused = finish(t, id, "job-1");
    EXPECT_EQ(refused.status, 507);
    EXPECT_EQ(parsed(refused).value("error", ""), "could not save the receipt of this file on the receiving PC");
    EXPECT_FALSE(std::filesystem::exists(receive / "report.pdf"));
    // The bytes stay under the partial name, the upload approved; the console says why.
    EXPECT_EQ(parsed(callFront(t.app(), "GET", "/api/upload/status?id=" + id, "", kPhone)).value("status", ""),
              "approved");
    bool told = false;
    for (const auto& line : t.lines()) told = told || line.find("no space left on device") != std::string::npos;
    EXPECT_TRUE(told);
  }
  // The program restarted, the disk still full: the retry of that finish makes no file either.
  {
    TestApp t(on(folders));
    auto again = callFront(t.app(), "POST", "/api/upload/start", vq::test::startBody("report.pdf", 5), kPhone,
                           {{"Idempotency-Key", "\"job-1\""}});
    EXPECT_EQ(parsed(again).value("received", -1), 5);
    EXPECT_EQ(finish(t, id, "job-1").status, 507);
    // Room again: the finish takes the name, and its receipt is on the disk.
    settingsDisk.unfill();
    auto done = finish(t, id, "job-1");
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(parsed(done).value("name", ""), "report.pdf");
  }
  // Its reply was lost and the program restarted: the retry is answered from the receipt, and
  // the folder holds one copy.
  TestApp t(on(folders));
  auto retried = finish(t, id, "job-1");
  EXPECT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(parsed(retried).value("name", ""), "report.pdf");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(receive.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plain.txt", "report.pdf"}));
}
