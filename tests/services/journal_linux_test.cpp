// The journal beside the history and the receipts: lines that a power cut can only tear at the
// end, one write and one flush for every record queued together, a write the disk refuses
// undone to the last whole line, and a rewrite that keeps what came after. Linux only: the
// writes and flushes are the ones the platform reports there, and the full disk is a tmpfs.
#include "services/journal.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fspath.h"
#include "support/file_ops_recorder.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

using vq::Journal;
using vq::json::Value;

namespace {

Value record(const std::string& t, int n) {
  Value v = Value::object();
  v["t"] = t;
  v["n"] = n;
  return v;
}

std::vector<int> numbersOf(const std::vector<Value>& records) {
  std::vector<int> out;
  for (const auto& r : records) {
    if (r.contains("n")) out.push_back(r["n"].get<int>());
  }
  return out;
}

}  // namespace

TEST(Journal, ReadsTheWholeLinesBeforeATornOrDamagedOne) {
  vq::test::TempDir t;
  const std::string path = t / "journal.jsonl";
  {
    Journal j(path);
    for (int i = 1; i <= 5; ++i) j.add(record("x", i));
    ASSERT_TRUE(j.await(j.lastSeq()).ok());
  }
  const std::string whole = vq::test::readAll(path);
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> read;
  } cases[] = {
      {"whole", whole, {1, 2, 3, 4, 5}},
      {"a torn last line", whole + whole.substr(0, 30), {1, 2, 3, 4, 5}},
      {"the last line without its line feed", whole.substr(0, whole.size() - 1), {1, 2, 3, 4}},
      {"a byte of the third line changed",
       [&] {
         std::string s = whole;
         std::size_t third = s.find('\n', s.find('\n') + 1) + 1;
         s[s.find("\"n\":3", third)] = 'N';
         return s;
       }(),
       {1, 2}},
      {"zeros where a line should be", whole.substr(0, whole.find('\n') + 1) + std::string(64, '\0') + "\n", {1}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    vq::test::writeAll(path, c.text);
    Journal j(path);
    j.read();
    EXPECT_EQ(numbersOf(j.records()), c.read) << c.name;
    // Numbering goes on after the last record read: a later record never takes an earlier number.
    EXPECT_EQ(j.add(record("y", 9)), c.read.empty() ? 1u : static_cast<Journal::Seq>(c.read.back()) + 1) << c.name;
  }
}

TEST(Journal, RecordsQueuedTogetherShareOneWriteAndOneFlush) {
  vq::test::TempDir t;
  Journal j(t / "journal.jsonl");
  ASSERT_TRUE(j.await(j.add(record("x", 0))).ok());  // the file is open from here on
  vq::test::FileOpsRecorder rec;
  Journal::Seq last = 0;
  for (int i = 1; i <= 5; ++i) last = j.add(record("x", i));
  ASSERT_TRUE(j.await(last).ok());
  // The earlier ones were written with the last: waiting for them costs nothing more.
  for (Journal::Seq s = last - 4; s < last; ++s) EXPECT_TRUE(j.await(s).ok());
  int writes = 0, flushes = 0;
  for (const auto& op : rec.ops()) {
    writes += op.kind == vq::platform::FileOp::Kind::Write;
    flushes += op.kind == vq::platform::FileOp::Kind::SyncFile;
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(flushes, 1);

  // Many waiters at once: every record is on the disk when its waiter returns, in order.
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(j.await(j.add(record("y", 100 + k * 50 + i))).ok());
    });
  }
  for (auto& th : threads) th.join();
  Journal again(t / "journal.jsonl");
  again.read();
  ASSERT_EQ(again.records().size(), 6u + 400u);
  Journal::Seq prev = 0;
  for (const auto& r : again.records()) {
    EXPECT_GT(r["seq"].get<Journal::Seq>(), prev);
    prev = r["seq"].get<Journal::Seq>();
  }
}

TEST(Journal, AWriteTheDiskRefusesIsUndoneAndTheNextOneStandsAlone) {
  std::string why;
  if (!vq::test::ownMountNamespace(why)) GTEST_SKIP() << why;
  vq::test::Tmpfs fs("64k");
  VQ_REQUIRE_TMPFS(fs);
  const std::string path = fs / "journal.jsonl";
  Journal j(path);
  ASSERT_TRUE(j.await(j.add(record("x", 1))).ok());
  const std::int64_t before = j.size();
  fs.fill();
  vq::Status refused = j.await(j.add(record("x", 2)));
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("no space left on device"), std::string::npos) << refused.error();
  EXPECT_EQ(j.size(), before);
  fs.unfill();
  ASSERT_TRUE(j.await(j.add(record("x", 3))).ok());
  Journal again(path);
  again.read();
  EXPECT_EQ(numbersOf(again.records()), (std::vector<int>{1, 3}));
}

TEST(Journal, ARewriteKeepsTheHeaderAndWhatCameAfter) {
  vq::test::TempDir t;
  const std::string path = t / "journal.jsonl";
  Journal j(path);
  for (int i = 1; i <= 10; ++i) j.add(record("x", i));
  ASSERT_TRUE(j.await(j.lastSeq()).ok());
  Value header = Value::object();
  header["t"] = "journal";
  header["history"] = vq::baseRecord(7, "");
  ASSERT_TRUE(j.rewrite(header, 7).ok());
  // Queued after the rewrite: appended to the new file.
  ASSERT_TRUE(j.await(j.add(record("x", 11))).ok());
  Journal again(path);
  again.read();
  ASSERT_FALSE(again.records().empty());
  EXPECT_EQ(again.records()[0]["t"], "journal");
  EXPECT_EQ(numbersOf(again.records()), (std::vector<int>{8, 9, 10, 11}));
  EXPECT_EQ(j.size(), static_cast<std::int64_t>(vq::test::readAll(path).size()));
  EXPECT_TRUE(vq::test::temporaryFilesIn(t.path()).empty());
}

TEST(Journal, TheBaseThatNamesAFileSaysWhichRecordsApplyToIt) {
  auto base = [](const std::string& where, Journal::Seq through, const std::string& sha) {
    Value v = Value::object();
    if (where == "header") {
      v["t"] = "journal";
      v["history"] = vq::baseRecord(through, sha);
    } else {
      v = vq::baseRecord(through, sha);
      v["t"] = "cut";
      v["part"] = where;
    }
    return v;
  };
  struct Case {
    const char* name;
    std::vector<Value> records;
    std::string file;
    std::optional<Journal::Seq> applyAfter;
  } cases[] = {
      {"no base at all", {record("x", 1)}, "aa", 0},
      {"the header names the file", {base("header", 4, "aa")}, "aa", 4},
      {"a later cut names it", {base("header", 4, "aa"), base("history", 9, "bb")}, "bb", 9},
      {"a cut written, its file not yet", {base("header", 4, "aa"), base("history", 9, "bb")}, "aa", 4},
      {"the missing file", {base("header", 4, ""), base("history", 9, "")}, "", 9},
      {"a file nobody named", {base("header", 4, "aa")}, "cc", std::nullopt},
      {"another part's cut", {base("header", 4, "aa"), base("receipts", 9, "cc")}, "cc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::baseOf(c.records, "history", c.file), c.applyAfter) << c.name;
}
