// The receive-path rules where a symbolic link is in the folder. Linux only: making a link on
// Windows needs a privilege that an ordinary user (and the test run) does not have.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/beneath.h"
#include "platform/files.h"
#include "receive/paths.h"
#include "support/temp_dir.h"

using vq::test::TempDir;

TEST(ReceivePathsLinux, ALinkThatPointsNowhereStillTakesItsName) {
  TempDir t;
  auto folder = *vq::platform::openBelow(t.path(), "", nullptr);
  ASSERT_TRUE(folder);
  ASSERT_EQ(::symlink("/nonexistent/target", (t / "link.txt").c_str()), 0);
  EXPECT_EQ(vq::freeName(folder, "link.txt"), "link (1).txt");
}

TEST(ReceivePathsLinux, CleanOldPartialsRemovesAStaleLinkNotWhatItPointsTo) {
  TempDir t;
  auto now = std::chrono::system_clock::now();
  vq::test::writeAll(t / "kept.txt", "x");
  ASSERT_EQ(::symlink("kept.txt", (t / "link.part").c_str()), 0);
  ASSERT_TRUE(vq::platform::setFileTimes(t / "link.part", now - std::chrono::hours(49)));
  ASSERT_TRUE(vq::platform::setFileTimes(t / "kept.txt", now - std::chrono::hours(49)));
  vq::cleanOldPartials(t.path(), now);
  EXPECT_FALSE(vq::platform::fileStatus(t / "link.part", false));
  EXPECT_EQ(vq::test::readAll(t / "kept.txt"), "x");
}
