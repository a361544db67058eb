/*
 * Checks on real temporary folders that free space is reported only for a folder that exists, and
 * that a move refuses a name already in use.
 */
#include <gtest/gtest.h>

#include "platform/beneath.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

using vq::platform::MoveResult;

TEST(PlatformDisk, FreeSpaceIsKnownOnlyForARealFolder) {
  vq::test::TempDir t;
  auto free = vq::platform::freeDiskSpace(t.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  EXPECT_EQ(vq::platform::freeDiskSpace(t.path() + "/missing"), std::nullopt);
  // Passed on as a C string, this path would end at the NUL and measure the real folder instead.
  EXPECT_EQ(vq::platform::freeDiskSpace(t.path() + std::string("\0x", 2)), std::nullopt);
}

TEST(PlatformDisk, MoveNeverReplacesATakenName) {
  vq::test::TempDir t;
  vq::test::writeAll(t / "from", "new");
  vq::test::writeAll(t / "taken", "old");
  // The empty relative path opens the root folder itself.
  auto folder = *vq::platform::openBelow(t.path(), "", nullptr);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder.moveNoReplace("from", "taken"), MoveResult::TargetExists);
  EXPECT_EQ(vq::test::readAll(t / "taken"), "old");
  EXPECT_EQ(vq::test::readAll(t / "from"), "new");
  EXPECT_EQ(folder.moveNoReplace("from", "free"), MoveResult::Moved);
  EXPECT_EQ(vq::test::readAll(t / "free"), "new");
  // The source was moved away above, which is reported differently from a taken name.
  EXPECT_EQ(folder.moveNoReplace("from", "other"), MoveResult::Failed);
}
