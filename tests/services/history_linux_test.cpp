// The history file on a full disk. Linux only: the full disk is a small tmpfs mounted in a
// mount namespace of the test's own.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "services/history.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

using vq::json::Time;

namespace {

Time at(const std::string& text) { return Time{*vq::json::parseTime(text), text}; }

}  // namespace

TEST(HistoryLinux, FullDiskKeepsTheEntryForThisRunTheOldFileWholeAndNoTmp) {
  vq::test::Tmpfs fs("64k");
  VQ_REQUIRE_TMPFS(fs);
  std::string path = fs / "history.json";
  vq::History h(path);
  h.addHistory("file", "a.txt", 1, "", "Phone", at("2024-05-01T10:00:00Z"));
  std::string before = vq::test::readAll(path);
  ASSERT_NE(before.find("a.txt"), std::string::npos);

  fs.fill();
  h.addHistory("file", "b.txt", 2, "", "Phone", at("2024-05-01T10:00:01Z"));
  EXPECT_EQ(h.list().size(), 2u);
  EXPECT_EQ(vq::test::readAll(path), before);
  EXPECT_TRUE(vq::test::temporaryFilesIn(fs.path()).empty());

  fs.unfill();
  h.addHistory("file", "c.txt", 3, "", "Phone", at("2024-05-01T10:00:02Z"));
  vq::History reloaded(path);
  reloaded.loadHistory();
  ASSERT_EQ(reloaded.list().size(), 3u);
  EXPECT_EQ(reloaded.list()[1].Name, "b.txt");
}
