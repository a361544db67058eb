// The approval queue on a disk that fills up. Linux-only: the small disk is a tmpfs mounted in
// a mount namespace of the test's own.
#include <gtest/gtest.h>

#include <map>

#include "platform/files.h"
#include "receive/approval_queue.h"
#include "support/tmpfs.h"

using vq::test::approvals::Queue;

// The free space is asked afresh on every list: a file that fitted when it was started is
// marked once the receive folder's disk has filled up, and no longer once there is room again.
TEST_F(Queue, PendingFileSaysWhenItNoLongerFits) {
  std::string why;
  if (!vq::test::ownMountNamespace(why)) GTEST_SKIP() << why;
  vq::test::Tmpfs disk("1m");
  VQ_REQUIRE_TMPFS(disk);
  std::string recv = disk.path();
  app().settings.apply("TEST-PC", false, &recv);

  std::string big = startFile("big.bin", 600 * 1024);
  std::string small = startFile("small.txt", 3000);
  std::string empty = startFile("empty.txt", 0);
  auto noRoom = [&] {
    std::map<std::string, bool> out;
    for (const auto& row : pendingList()) out[row["id"].get<std::string>()] = row.value("noRoom", false);
    return out;
  };
  using Marks = std::map<std::string, bool>;
  EXPECT_EQ(noRoom(), (Marks{{big, false}, {small, false}, {empty, false}}));

  // Another program takes 700 KiB of the 1 MiB.
  vq::test::writeAll(disk / "other.bin", std::string(700 * 1024, 'x'));
  EXPECT_EQ(noRoom(), (Marks{{big, true}, {small, false}, {empty, false}}));
  for (const auto& row : pendingList()) {
    if (row["id"] == big) {
      ASSERT_TRUE(row.contains("noRoom")) << row;
      EXPECT_EQ(row["noRoom"], true) << row;  // written as true
    }
  }

  // A full disk: only the empty file still fits.
  disk.fill();
  EXPECT_EQ(noRoom(), (Marks{{big, true}, {small, true}, {empty, false}}));
  disk.unfill();
  ASSERT_TRUE(vq::platform::removeFile(disk / "other.bin"));
  EXPECT_EQ(noRoom(), (Marks{{big, false}, {small, false}, {empty, false}}));
}
