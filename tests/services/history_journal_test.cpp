// The history with the journal beside it: a change is a line of the journal, the file is written
// whole at start-up, now and then, and when it is missing or someone else wrote it; whatever a
// restart finds (a file from an older version, a write of the file cut short, a clear), the list
// is what it was.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/fspath.h"
#include "services/history.h"
#include "services/journal.h"
#include "support/temp_dir.h"

using vq::History;
using vq::HistoryEntry;
using vq::Journal;
using vq::json::Time;

namespace {

Time at(int second) {
  std::string text = "2024-05-01T10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + "Z";
  return Time{*vq::json::parseTime(text), text};
}

// The history as the program keeps it: the file, and the journal beside it.
struct Saved {
  vq::test::TempDir dir;
  std::string file = dir / "history.json";
  std::string journal = dir / "journal.jsonl";
};

// A start of the program on what the last one left: read, folded, started anew.
struct Start {
  explicit Start(const Saved& s, bool compact = true) : journal(s.journal), history(s.file, journal) {
    journal.read();
    history.loadHistory();
    if (compact) {
      history.compactAtStart();
      vq::json::Value header = vq::json::Value::object();
      header["t"] = "journal";
      if (auto b = history.base(); !b.is_null()) header["history"] = b;
      EXPECT_TRUE(journal.restart(header).ok());
    }
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& e : history.list()) out.push_back(e.Text.empty() ? e.Name : e.Text);
    return out;
  }
  Journal journal;
  History history;
};

}  // namespace

TEST(HistoryJournal, AFileFromAnOlderVersionLoadsAndChangesGoToTheJournal) {
  Saved s;
  std::vector<HistoryEntry> old = {{"text", "", 0, "old 2", "x", at(2)}, {"text", "", 0, "old 1", "x", at(1)}};
  vq::test::writeAll(s.file, vq::historyFileText(old));
  {
    Start r(s);
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"old 2", "old 1"}));
    r.history.addHistory("text", "", 0, "new 3", "x", at(3));
    r.history.addHistory("file", "a.jpg", 5, "", "x", at(4));
    // The file is not rewritten for a change: the journal has it.
    EXPECT_EQ(vq::test::readAll(s.file), vq::historyFileText(old));
    EXPECT_NE(vq::test::readAll(s.journal).find("new 3"), std::string::npos);
  }
  Start next(s);
  EXPECT_EQ(next.texts(), (std::vector<std::string>{"a.jpg", "new 3", "old 2", "old 1"}));
  // Folded at start-up: the file holds the list whole, as an older version reads it.
  EXPECT_EQ(vq::test::readAll(s.file), vq::historyFileText(next.history.list()));
}

TEST(HistoryJournal, WhateverMomentACutPicksTheListIsWhole) {
  // The file written whole at its moments (a compaction) and cut at each step of it: the base
  // record written or not, the file replaced or not.
  struct Case {
    const char* name;
    bool restoreOldFile;  // the file as it was before the compaction wrote it
  } cases[] = {{"after the compaction", false}, {"the base written, the file not replaced", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Saved s;
    std::string before;
    {
      Start r(s);
      for (int i = 1; i <= 3; ++i) r.history.addHistory("text", "", 0, "t" + std::to_string(i), "x", at(i));
      before = vq::test::readAll(s.file);
      ASSERT_TRUE(r.history.compact());
      r.history.addHistory("text", "", 0, "t4", "x", at(4));
    }
    if (c.restoreOldFile) vq::test::writeAll(s.file, before);
    Start next(s, false);
    EXPECT_EQ(next.texts(), (std::vector<std::string>{"t4", "t3", "t2", "t1"}));
  }
}

TEST(HistoryJournal, AFileSomeoneElseWroteStandsAndTheNextChangeWritesItWhole) {
  Saved s;
  {
    Start r(s);
    r.history.addHistory("text", "", 0, "ours 1", "x", at(1));
    r.history.addHistory("text", "", 0, "ours 2", "x", at(2));
  }
  std::vector<HistoryEntry> theirs = {{"text", "", 0, "theirs", "x", at(5)}};
  vq::test::writeAll(s.file, vq::historyFileText(theirs));
  Start next(s);
  EXPECT_EQ(next.texts(), (std::vector<std::string>{"theirs"}));
  next.history.addHistory("text", "", 0, "after", "x", at(6));
  EXPECT_EQ(vq::test::readAll(s.file), vq::historyFileText(next.history.list()));
  Start third(s);
  EXPECT_EQ(third.texts(), (std::vector<std::string>{"after", "theirs"}));
}

TEST(HistoryJournal, AClearHoldsAcrossARestartAndTheCapAcrossTheJournal) {
  Saved s;
  {
    Start r(s);
    r.history.addHistory("text", "", 0, "before", "x", at(1));
    r.history.clear();
    EXPECT_FALSE(vq::test::exists(s.file));
    r.history.addHistory("text", "", 0, "after", "x", at(2));
    for (int i = 0; i < 250; ++i) r.history.addHistory("text", "", 0, "n" + std::to_string(i), "x", at(3));
  }
  Start next(s);
  auto texts = next.texts();
  ASSERT_EQ(texts.size(), vq::kHistoryCap);
  EXPECT_EQ(texts.front(), "n249");
  EXPECT_EQ(texts.back(), "n50");
}

// A file recorded before it takes its name counts once its move is known: seen done, or found
// on the disk at the next start.
TEST(HistoryJournal, AFileCountsOnceItsMoveIsKnown) {
  Saved s;
  vq::test::TempDir recv;
  vq::test::writeAll(recv / "moved.bin", "12345");
  vq::test::writeAll(recv / "stuck.bin.0123456789abcdef.part", "12345");
  auto entry = [](const std::string& name) { return HistoryEntry{"file", name, 5, "", "Phone", at(1), true, "aa"}; };
  {
    Start r(s);
    auto seq = r.history.arriving(entry("seen.bin"), recv.path(), "seen.bin.1.part", vq::json::Value::object());
    ASSERT_TRUE(r.journal.await(seq).ok());
    r.history.arrived(entry("seen.bin"), seq, true);
    // Killed after the move, before it was seen done; and before a move that never came.
    ASSERT_TRUE(
        r.journal
            .await(r.history.arriving(entry("moved.bin"), recv.path(), "moved.bin.2.part", vq::json::Value::object()))
            .ok());
    ASSERT_TRUE(r.journal
                    .await(r.history.arriving(entry("stuck.bin"), recv.path(), "stuck.bin.0123456789abcdef.part",
                                              vq::json::Value::object()))
                    .ok());
    r.journal.flushQueued();
  }
  Start next(s);
  EXPECT_EQ(next.texts(), (std::vector<std::string>{"moved.bin", "seen.bin"}));
}
