// Names a Windows Folder refuses. Windows only: there "\" separates and ":" opens a stream of a
// file, so each would reach something other than the one entry named; on Linux both are
// characters of a name.
#include <gtest/gtest.h>

#include "platform/beneath.h"
#include "platform/files.h"
#include "support/temp_dir.h"

TEST(PlatformFilesWindows, ANameIsOneEntryNeverAPathOrAStream) {
  vq::test::TempDir t;
  vq::test::writeAll(t / "inside.txt", "x");
  auto folder = *vq::platform::openBelow(t.path(), "", nullptr);
  ASSERT_TRUE(folder);
  for (const char* name : {"..\\escape.txt", "sub\\x.txt", "sub/x.txt", "inside.txt:hidden", "..", ".", ""}) {
    EXPECT_FALSE(folder.openForWrite(name, true, false, 0644)) << name;
    EXPECT_FALSE(folder.isFree(name)) << name;
  }
  EXPECT_EQ(folder.moveNoReplace("inside.txt", "..\\moved.txt"), vq::platform::MoveResult::Failed);
  EXPECT_EQ(vq::test::readAll(t / "inside.txt"), "x");
}
