// Settings on a disk that fills up. Linux-only: the small disk is a tmpfs mounted in a mount
// namespace of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fspath.h"
#include "services/settings.h"
#include "support/test_app.h"
#include "support/tmpfs.h"

using namespace vq;
using vq::test::callFront;
using vq::test::TestApp;
using vq::test::offline;

TEST(SettingsStore, FullDiskRefusesTheChangeKeepsTheFileAndLeavesNoTmp) {
  vq::test::Tmpfs fs("64k");
  VQ_REQUIRE_TMPFS(fs);
  auto opts = offline();
  opts.configPath = fs / "Velquora/config.json";
  TestApp t(opts);
  std::string moved = t.dir() / "moved";
  ASSERT_EQ(callFront(t.app(), "POST", "/api/settings", R"({"name":"Saved"})").status, 200);
  ASSERT_EQ(loadSettings(t.configPath()).Name, "Saved");

  fs.fill();
  auto r = callFront(t.app(), "POST", "/api/settings",
                     R"({"name":"Lost","autoAccept":true,"receiveDir":")" + moved + R"("})");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("no space left on device"), std::string::npos) << r.body;
  // Nothing changed: not in memory, not on disk, and no half-written file lies beside it.
  auto now = t.app().settings.snapshot();
  EXPECT_EQ(now.Name, "Saved");
  EXPECT_FALSE(now.AutoAccept);
  EXPECT_EQ(now.ReceiveDir, t.receiveDir());
  EXPECT_EQ(loadSettings(t.configPath()).Name, "Saved");
  EXPECT_TRUE(vq::test::temporaryFilesIn(vq::fspath::dir(t.configPath())).empty());
  EXPECT_EQ(callFront(t.app(), "GET", "/api/settings").body.find("Lost"), std::string::npos);

  fs.unfill();
  ASSERT_EQ(callFront(t.app(), "POST", "/api/settings", R"({"name":"Again"})").status, 200);
  EXPECT_EQ(loadSettings(t.configPath()).Name, "Again");
}
