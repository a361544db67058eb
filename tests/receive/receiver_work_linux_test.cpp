// What the receiver does to the disk per small file of a job, counted at the platform boundary:
// flushes, renames, files made, bytes written, and how they grow with the number of files. The
// history and the receipts used to be rewritten whole for every file (443 KB written and six
// flushes for a 20 KB file, more as the receipts grew); now a file costs its own bytes, one line
// of the journal, and its share of the flushes it waits for with others.
// Linux only: the counts are the Linux calls the platform reports.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "app/app.h"
#include "platform/beneath.h"
#include "platform/fspath.h"
#include "support/file_ops_recorder.h"
#include "support/job_client.h"
#include "support/test_app.h"

using vq::platform::FileOp;
using vq::test::HttpClient;
using vq::test::TestApp;
using vq::test::jobKey;
using namespace vq::test::job_client;

namespace {

struct Work {
  double fileFlushes = 0, folderFlushes = 0, renames = 0, created = 0, bytes = 0, savedBytes = 0;
};

// The work of the ops in [from, to), per file sent; savedBytes: what went to the settings folder
// (journal, history, receipts).
Work perFile(const std::vector<FileOp>& ops, std::size_t from, std::size_t to, std::size_t files,
             const std::set<std::string>& savedFiles) {
  Work w;
  for (std::size_t i = from; i < to; ++i) {
    const FileOp& op = ops[i];
    switch (op.kind) {
      case FileOp::Kind::SyncFile: w.fileFlushes += 1; break;
      case FileOp::Kind::SyncFolder: w.folderFlushes += 1; break;
      case FileOp::Kind::Rename: w.renames += 1; break;
      case FileOp::Kind::Create: w.created += 1; break;
      case FileOp::Kind::Write:
        w.bytes += static_cast<double>(op.data.size());
        if (savedFiles.count(op.file)) w.savedBytes += static_cast<double>(op.data.size());
        break;
      default: break;
    }
  }
  for (double* v : {&w.fileFlushes, &w.folderFlushes, &w.renames, &w.created, &w.bytes, &w.savedBytes}) {
    *v /= static_cast<double>(files);
  }
  return w;
}

std::ostream& operator<<(std::ostream& o, const Work& w) {
  return o << "flushes " << w.fileFlushes << " of files + " << w.folderFlushes << " of folders, renames " << w.renames
           << ", files made " << w.created << ", bytes written " << w.bytes << " (" << w.savedBytes
           << " to the settings folder)";
}

}  // namespace

TEST(ReceiverWork, ASmallFileCostsItsBytesALineAndAShareOfTheFlushes) {
  vq::test::TempDir keep;
  vq::test::TestAppOptions o = vq::test::offline("TEST-PC", true);
  o.serve = true;
  ASSERT_TRUE(vq::test::keptIn(o, keep));
  vq::test::FileOpsRecorder rec;
  TestApp t(o);
  const std::string data(20 * 1024, 'x');
  constexpr std::size_t kFiles = 600;
  struct Phase {
    const char* name;
    int lanes;
    int key;
  } phases[] = {{"one file at a time", 1, 1}, {"four at a time", 4, 2}};
  Work sequential;
  for (const auto& p : phases) {
    SCOPED_TRACE(p.name);
    std::vector<SentFile> files;
    for (std::size_t i = 0; i < kFiles; ++i) files.push_back({p.name + std::string("/") + std::to_string(i), data});
    HttpClient c(t.port());
    const std::string key = jobKey(p.key);
    auto started = startJob(c, key, jobStartBody(files));
    ASSERT_EQ(started.status, 200);
    auto parsedStart = vq::json::parseOnly(started.body, vq::json::Limits{.depth = 8, .values = 1 << 20}).value();
    const auto ids = fileIds(parsedStart);
    std::vector<std::size_t> marks(kFiles + 1);
    std::atomic<std::size_t> next{0};
    marks[0] = rec.mark();
    std::vector<std::thread> lanes;
    std::atomic<std::size_t> doneCount{0};
    std::vector<std::size_t> doneMarks(kFiles);
    for (int l = 0; l < p.lanes; ++l) {
      lanes.emplace_back([&] {
        HttpClient lane(t.port());
        for (std::size_t i; (i = next++) < kFiles;) {
          ASSERT_EQ(put(lane, ids[i], data, key).status, 200);
          doneMarks[doneCount++] = rec.mark();
        }
      });
    }
    for (auto& th : lanes) th.join();
    std::sort(doneMarks.begin(), doneMarks.end());
    const auto ops = rec.ops();
    std::set<std::string> saved;
    for (const auto& op : ops) {
      if (op.kind == FileOp::Kind::Create &&
          (op.name.starts_with("journal") || op.name.starts_with("history") || op.name.starts_with("receipts"))) {
        saved.insert(op.file);
      }
    }
    const Work all = perFile(ops, marks[0], doneMarks.back(), kFiles, saved);
    const Work first = perFile(ops, marks[0], doneMarks[kFiles / 3 - 1], kFiles / 3, saved);
    const Work last = perFile(ops, doneMarks[2 * kFiles / 3 - 1], doneMarks.back(), kFiles / 3, saved);
    std::cout << p.name << ": " << all << "\n  first third: " << first << "\n  last third:  " << last << "\n";
    // One rename per file; its bytes, one flush of them, and one line of the journal.
    EXPECT_LE(all.renames, 1.01);
    EXPECT_LE(all.bytes, static_cast<double>(data.size()) + 1024);
    EXPECT_LE(all.savedBytes, 1024);
    // Flat: the last files cost what the first did.
    EXPECT_LE(last.savedBytes, first.savedBytes * 1.25 + 16);
    EXPECT_LE(last.fileFlushes + last.folderFlushes, first.fileFlushes + first.folderFlushes + 0.25);
    // The file's bytes, the journal's line and the folder's name: at most three flushes, fewer
    // when finishes share the journal's and the folder's.
    const double flushes = all.fileFlushes + all.folderFlushes;
    EXPECT_LE(flushes, 3.02);
    if (p.lanes == 1) {
      sequential = all;
    } else {
      EXPECT_LE(flushes, sequential.fileFlushes + sequential.folderFlushes);
    }
  }
}
