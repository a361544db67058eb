// The files room on every system: the Windows traps (text mode, 32-bit offsets, a rename that
// will not replace) would each break one of these.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "base/unicode.h"
#include "platform/beneath.h"
#include "platform/fspath.h"
#include "support/temp_dir.h"

using vq::platform::FileKind;
using vq::test::TempDir;

namespace {

// Bytes that a text-mode file would change: line feeds, a carriage return, a NUL, a Ctrl+Z.
const std::string kBinary = std::string(
    "a\nb\r\nc\0d\x1a"
    "e\n",
    10);

}  // namespace

TEST(PlatformFiles, WriteFileAtomicallyKeepsBytesAndReplaces) {
  TempDir t;
  const std::string path = t / "config.json";
  ASSERT_TRUE(vq::fspath::writeFileAtomically(path, "first").ok());
  // The second save replaces the first (the C runtime's rename would refuse on Windows).
  ASSERT_TRUE(vq::fspath::writeFileAtomically(path, kBinary).ok());
  EXPECT_EQ(vq::fspath::readFile(path), kBinary);
  EXPECT_TRUE(vq::test::temporaryFilesIn(t.path()).empty()) << "a temporary file stays behind";
  auto st = vq::platform::fileStatus(path, false);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, FileKind::Regular);
  EXPECT_EQ(st->size, static_cast<std::int64_t>(kBinary.size()));
}

TEST(PlatformFiles, WriteFileAtomicallyFailsWholeInAMissingFolder) {
  TempDir t;
  vq::Status saved = vq::fspath::writeFileAtomically(t / "missing/config.json", "x");
  EXPECT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("open "), std::string::npos) << saved.error();
  EXPECT_EQ(vq::fspath::readFile(t / "missing/config.json"), std::nullopt);
}

TEST(PlatformFiles, TwoWritersOfOneFileNeverTearIt) {
  // Two writers (two copies of the program on one settings folder, were the lock not there) save
  // the same file over and over while a reader reads it: each read is one whole save. A shared
  // temporary name let one writer's bytes land in the other's file before the rename.
  TempDir t;
  const std::string path = t / "history.json";
  const std::string a(256 * 1024, 'a'), b(192 * 1024, 'b');
  ASSERT_TRUE(vq::fspath::writeFileAtomically(path, a).ok());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      // A read can fail on Windows while the file is being replaced; a read that succeeds is whole.
      if (auto got = vq::fspath::readFile(path)) {
        ++reads;
        if (*got != a && *got != b) ++torn;
      }
    }
  });
  auto writer = [&](const std::string& data) {
    for (int i = 0; i < 200; ++i) (void)vq::fspath::writeFileAtomically(path, data);
  };
  std::thread wa(writer, a), wb(writer, b);
  wa.join();
  wb.join();
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(vq::test::temporaryFilesIn(t.path()).empty());
  // The race above shows a shared name only now and then; the names themselves always differ.
  const std::string one = vq::fspath::temporaryNameFor(path), two = vq::fspath::temporaryNameFor(path);
  EXPECT_NE(one, two);
  for (const auto& tmp : {one, two}) {
    EXPECT_EQ(vq::fspath::dir(tmp), vq::fspath::dir(path)) << tmp;
    EXPECT_TRUE(tmp.starts_with(path + ".") && tmp.ends_with(".tmp")) << tmp;
  }
}

TEST(PlatformFiles, LockFileIsHeldByOneHolderAtATime) {
  TempDir t;
  const std::string path = t / "velquora.lock";
  auto first = vq::platform::lockFile(path);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->held());
  // Another holder, here a second opening by the same process, finds it taken.
  auto second = vq::platform::lockFile(path);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->held());
  first->handle = vq::platform::Handle();
  auto again = vq::platform::lockFile(path);
  EXPECT_TRUE(again.ok() && again->held());
  // A folder that is not there cannot hold one, and the reason names the file.
  const std::string missingPath = t / "missing/velquora.lock";
  auto missing = vq::platform::lockFile(missingPath);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "lock " + missingPath + ": " + vq::platform::errorText(ENOENT));
}

TEST(PlatformFiles, MkdirAllMakesParentsAndRefusesAFileInTheWay) {
  TempDir t;
  ASSERT_TRUE(vq::fspath::mkdirAll(t / "a/b/c").ok());
  EXPECT_TRUE(vq::fspath::isDirectory(t / "a/b/c"));
  EXPECT_TRUE(vq::fspath::mkdirAll(t / "a/b").ok()) << "an existing folder is success";
  vq::test::writeAll(t / "file", "x");
  vq::Status blocked = vq::fspath::mkdirAll(t / "file/sub");
  EXPECT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("mkdir ", 0), 0u) << blocked.error();
  EXPECT_FALSE(vq::fspath::mkdirAll(t / "file").ok());
}

TEST(PlatformFiles, StatusListingTimesAndRemoval) {
  TempDir t;
  ASSERT_TRUE(vq::fspath::mkdirAll(t / "sub").ok());
  vq::test::writeAll(t / "f.bin", kBinary);
  // A name outside the system's code page survives the round trip.
  const std::string bengali = "\xe0\xa6\xac\xe0\xa6\xbe\xe0\xa6\x82\xe0\xa6\xb2\xe0\xa6\xbe.txt";
  vq::test::writeAll(t / bengali, "x");

  auto names = vq::platform::listFolder(t.path());
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"f.bin", "sub", bengali}));
  EXPECT_EQ(vq::platform::listFolder(t / "missing"), std::nullopt);

  EXPECT_EQ(vq::platform::fileStatus(t / "sub", true)->kind, FileKind::Folder);
  EXPECT_EQ(vq::platform::fileStatus(t / bengali, true)->size, 1);
  errno = 0;
  EXPECT_FALSE(vq::platform::fileStatus(t / "missing", false));
  EXPECT_EQ(errno, ENOENT);

  const auto when = std::chrono::system_clock::now() - std::chrono::hours(49);
  ASSERT_TRUE(vq::platform::setFileTimes(t / "f.bin", when));
  auto modified = vq::platform::fileStatus(t / "f.bin", false)->modified;
  // File systems keep times in steps of at most two seconds (FAT); NTFS and ext4 far finer.
  EXPECT_LE(std::chrono::abs(modified - when), std::chrono::seconds(2));

  EXPECT_TRUE(vq::platform::removeFile(t / "f.bin"));
  EXPECT_FALSE(vq::platform::fileStatus(t / "f.bin", false));
  EXPECT_FALSE(vq::platform::removeFile(t / "f.bin"));
}

TEST(PlatformFiles, OffsetsPastFourGiBReachTheFile) {
  TempDir t;
  auto folder = *vq::platform::openBelow(t.path(), "", nullptr);
  ASSERT_TRUE(folder);
  auto f = folder.openForWrite("big.part", true, true, 0644);
  ASSERT_TRUE(f);
  // Past 2 GiB and 4 GiB: a 32-bit offset would wrap to a small one. The file is sparse.
  const std::int64_t far = (std::int64_t{5} << 30) + 3;
  ASSERT_TRUE(f.seek(far));
  ASSERT_TRUE(vq::platform::writeAll(f.fd(), "z", 1));
  EXPECT_EQ(f.size(), far + 1);
  ASSERT_TRUE(f.close());
  EXPECT_EQ(folder.regularSize("big.part"), far + 1);
  EXPECT_EQ(vq::platform::fileStatus(t / "big.part", false)->size, far + 1);
}

TEST(PlatformFiles, FolderNamesAreOneEntryAndMadeFoldersGoAgain) {
  TempDir t;
  vq::platform::MadeFolders made;
  {
    auto opened = vq::platform::openBelow(t.path(), "x/y/z", &made);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(made.size(), 3u);
    auto f = opened->openForWrite("data", true, false, 0644);
    ASSERT_TRUE(f);
    ASSERT_TRUE(vq::platform::writeAll(f.fd(), kBinary.data(), kBinary.size()));
  }
  EXPECT_EQ(vq::test::readAll(t / "x/y/z/data"), kBinary);
  EXPECT_EQ(vq::platform::openBelow(t.path(), "x/../x", nullptr).error(), vq::platform::errorText(EINVAL));
  EXPECT_EQ(vq::platform::openBelow(t.path(), "x/missing", nullptr).error(), vq::platform::errorText(ENOENT));
  auto folder = *vq::platform::openBelow(t.path(), "x/y", nullptr);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder.openForWrite("z", true, false, 0644)) << "a folder is no file to write";
  // The records remove what is empty, deepest first; "z" holds a file and stays with "y" and "x".
  made.remove();
  EXPECT_TRUE(vq::fspath::isDirectory(t / "x/y/z"));
  ASSERT_TRUE(vq::platform::removeFile(t / "x/y/z/data"));
  vq::platform::MadeFolders again;
  {
    auto opened = vq::platform::openBelow(t.path(), "x/y/z/w/v", &again);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(again.size(), 2u);
  }
  folder = {};
  again.remove();
  EXPECT_FALSE(vq::platform::fileStatus(t / "x/y/z/w", false));
  EXPECT_TRUE(vq::fspath::isDirectory(t / "x/y/z"));
}

TEST(PlatformFiles, ReceivedFileGetsTheDownloadMarkWhereTheSystemKeepsOne) {
  TempDir t;
  vq::test::writeAll(t / "setup.exe", "MZ");
  auto folder = *vq::platform::openBelow(t.path(), "", nullptr);
  ASSERT_TRUE(folder);
  std::vector<std::pair<std::string, std::string>> written;
  auto capture = [&](const std::string& path, std::string_view text) {
    written.emplace_back(path, std::string(text));
    return true;
  };
  EXPECT_TRUE(folder.markFromNetwork("setup.exe", capture));
  if (vq::platform::kWindowsPaths) {
    // The file's own stream, in the folder the file is in, saying: from the Internet zone.
    ASSERT_EQ(written.size(), 1u);
    const std::string& path = written[0].first;
    EXPECT_TRUE(path.ends_with("\\setup.exe:Zone.Identifier")) << path;
    EXPECT_NE(vq::unicode::toLowerForCompare(path).find(vq::unicode::toLowerForCompare(vq::fspath::base(t.path()))),
              std::string::npos)
        << path;
    EXPECT_EQ(written[0].second, "[ZoneTransfer]\r\nZoneId=3\r\n");
    // A writer that fails is reported; a name that is not one entry is never marked.
    EXPECT_FALSE(folder.markFromNetwork("setup.exe", [](const std::string&, std::string_view) { return false; }));
    EXPECT_FALSE(folder.markFromNetwork("..\\setup.exe", capture));
    EXPECT_EQ(written.size(), 1u);
  } else {
    EXPECT_TRUE(written.empty()) << "this system keeps no such mark";
  }
  EXPECT_EQ(vq::test::readAll(t / "setup.exe"), "MZ");
}
