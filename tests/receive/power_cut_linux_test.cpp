// Power cuts during a job, simulated from a record of every write, flush, creation, rename and
// removal the program made (platform/file_ops.h), replayed against what a file system may keep
// when the power goes: only what was flushed. A file's bytes survive if the file was flushed
// after its last write; an entry of a folder (a name made, renamed or removed) survives if the
// folder was flushed after the change; a name is there only if every folder above it is. Real
// file systems often keep more (ext4 commits renames with its journal), never less, so what holds
// in this model holds on any of them.
//
// Checked at every moment of the record: no final name is on a file that is not whole, and no
// file takes its name before its receipt is on the disk; at every reply that said "done", that
// file is there, whole, under the name the reply gave. Then the disk as a cut between a group's
// renames and its folder's flush leaves it is built for real, the program started on it, and
// the job finished: nothing lost, nothing doubled.
// Linux only: the record is made by the Linux calls of the platform.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/app.h"
#include "platform/beneath.h"
#include "platform/fspath.h"
#include "receive/paths.h"
#include "services/journal.h"
#include "support/digests.h"
#include "support/file_ops_recorder.h"
#include "support/job_client.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using vq::platform::FileOp;
using vq::test::HttpClient;
using vq::test::TestApp;
using vq::test::jobKey;
using vq::test::readAll;
using namespace vq::test::job_client;

namespace {

constexpr auto kSlash = vq::fspath::PathStyle::Slash;

std::string identityOf(const std::string& folder) {
  auto f = vq::platform::openBelow(folder, "", nullptr);
  return f.ok() ? f->identity() : std::string();
}

// What the disk holds at one moment of the record, and what a power cut then would keep.
class Disk {
 public:
  struct Entry {
    std::string id;  // file or folder identity
    bool folder = false;
  };
  using Entries = std::map<std::string, Entry>;  // name to what it names

  // Applies the op at the end of the record so far.
  void apply(const FileOp& op) {
    switch (op.kind) {
      case FileOp::Kind::Write: {
        std::string& bytes = content_[op.file];
        const auto end = static_cast<std::size_t>(op.offset) + op.data.size();
        if (bytes.size() < end) bytes.resize(end, '\0');
        bytes.replace(static_cast<std::size_t>(op.offset), op.data.size(), op.data);
        dirty_.insert(op.file);
        break;
      }
      case FileOp::Kind::Truncate:
        content_[op.file].resize(static_cast<std::size_t>(op.offset));
        dirty_.insert(op.file);
        break;
      case FileOp::Kind::SyncFile:
        flushed_[op.file] = content_[op.file];
        dirty_.erase(op.file);
        break;
      case FileOp::Kind::SyncFolder: flushedEntries_[op.folder] = entries_[op.folder]; break;
      case FileOp::Kind::Create:
        if (!entries_[op.folder].count(op.name)) {
          // A new file: its number may be one a removed file had.
          entries_[op.folder][op.name] = {op.file, false};
          content_[op.file].clear();
          flushed_.erase(op.file);
          dirty_.erase(op.file);
        }
        break;
      case FileOp::Kind::MakeFolder:
        // Each op is recorded once its call returned: another lane that found this folder made
        // may have put files in it (named, renamed, flushed) before this record. They stay.
        entries_[op.folder][op.name] = {op.file, true};
        entries_.try_emplace(op.file);
        flushedEntries_.try_emplace(op.file);
        break;
      case FileOp::Kind::Rename: {
        auto& in = entries_[op.folder];
        auto it = in.find(op.name);
        if (it == in.end()) break;
        in[op.to] = it->second;
        in.erase(op.name);
        break;
      }
      case FileOp::Kind::Remove: entries_[op.folder].erase(op.name); break;
    }
  }

  // The entries of a folder as they are now, or as a power cut now would leave them.
  const Entries& entries(const std::string& folder, bool afterCut) {
    return afterCut ? flushedEntries_[folder] : entries_[folder];
  }
  // A file's bytes now, or after a power cut now (its bytes as last flushed; none if never).
  std::string bytes(const std::string& file, bool afterCut) {
    if (!afterCut) return content_[file];
    auto it = flushed_.find(file);
    return it == flushed_.end() ? std::string() : it->second;
  }
  bool whole(const std::string& file) { return !dirty_.count(file); }
  // The file at a "/"-separated path below a folder; empty when a cut would leave none there.
  std::optional<std::string> find(const std::string& root, const std::string& path, bool afterCut) {
    std::string at = root;
    std::vector<std::string> names;
    vq::platform::splitBelowNames(path, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& e = entries(at, afterCut);
      auto it = e.find(names[i]);
      if (it == e.end() || it->second.folder != (i + 1 < names.size())) return std::nullopt;
      at = it->second.id;
    }
    return at;
  }
  // Every file below a folder, by "/"-separated path, as a cut now would leave it.
  void filesAfterCut(const std::string& root, const std::string& prefix, std::map<std::string, std::string>& out) {
    for (const auto& [name, e] : entries(root, true)) {
      if (e.folder) {
        filesAfterCut(e.id, prefix + name + "/", out);
      } else {
        out[prefix + name] = bytes(e.id, true);
      }
    }
  }

 private:
  std::map<std::string, Entries> entries_, flushedEntries_;
  std::map<std::string, std::string> content_, flushed_;
  std::set<std::string> dirty_;
};

// The records of the journal as a power cut now would leave it.
std::vector<vq::json::Value> journalAfterCut(Disk& d, const std::string& config) {
  std::vector<vq::json::Value> out;
  auto j = d.find(config, "journal.jsonl", true);
  if (!j) return out;
  const std::string text = d.bytes(*j, true);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    auto r = vq::journalRecord(std::string_view(text).substr(at, end - at));
    if (!r) break;
    out.push_back(std::move(*r));
    at = end + 1;
  }
  return out;
}

bool receiptDurable(Disk& d, const std::string& config, const std::string& id, const std::string& path) {
  for (const auto& r : journalAfterCut(d, config)) {
    if (r.value("t", "") == "file" && r.value("id", "") == id && r.value("path", "") == path && r.contains("key")) {
      return true;
    }
  }
  // Or in the receipts file written whole.
  if (auto f = d.find(config, "receipts.json", true)) {
    auto list = vq::json::parseOnly(d.bytes(*f, true), vq::json::Limits{.values = 1 << 20});
    if (list && list->is_array()) {
      for (const auto& r : *list) {
        if (r.value("id", "") == id && r.value("path", "") == path) return true;
      }
    }
  }
  return false;
}

struct Reply {
  std::size_t mark;  // ops recorded before the reply was read
  std::string relPath, name, id;
};

}  // namespace

// Two lanes each make the folder of their file; the one that made it may be recorded after the
// other put its whole file there, named and flushed. The record still holds that file.
TEST(PowerCut, AFolderRecordedAfterAnotherLaneUsedItKeepsWhatThatLanePutThere) {
  using K = FileOp::Kind;
  auto op = [](K kind, std::string file, std::string folder = "", std::string name = "", std::string to = "") {
    FileOp o;
    o.kind = kind;
    o.file = std::move(file);
    o.folder = std::move(folder);
    o.name = std::move(name);
    o.to = std::move(to);
    return o;
  };
  FileOp write = op(K::Write, "f1");
  write.data = "whole";
  Disk d;
  for (const FileOp& o : {op(K::Create, "f1", "album", "a.part"), write, op(K::SyncFile, "f1"),
                          op(K::Rename, "", "album", "a.part", "a.flac"), op(K::SyncFolder, "", "album"),
                          op(K::MakeFolder, "album", "root", "Album"), op(K::SyncFolder, "", "root")}) {
    d.apply(o);
  }
  auto f = d.find("root", "Album/a.flac", true);
  ASSERT_TRUE(f) << "a cut would keep a.flac, flushed in its folder, the folder flushed in root";
  EXPECT_EQ(d.bytes(*f, true), "whole");
}

TEST(PowerCut, WhatARepliedDoneFileNeedsIsOnTheDiskAtEveryMoment) {
  vq::test::TempDir keep;
  vq::test::TestAppOptions o = vq::test::offline("TEST-PC", true);
  o.serve = true;
  ASSERT_TRUE(vq::test::keptIn(o, keep));
  const std::string root = identityOf(o.receiveDir), config = identityOf(keep / "config");

  std::vector<SentFile> files;
  for (int i = 0; i < 60; ++i) {
    std::string data(static_cast<std::size_t>(500 + i * 97), static_cast<char>('a' + i % 26));
    files.push_back({"Album/" + std::string(i % 2 ? "disc 2/" : "") + "track " + std::to_string(i) + ".flac", data});
  }
  const std::string key = jobKey(11);
  std::vector<Reply> replies;
  std::vector<FileOp> ops;
  std::vector<std::string> ids;
  {
    vq::test::FileOpsRecorder rec;
    TestApp t(o);
    HttpClient c(t.port());
    auto s = parsed(startJob(c, key, jobStartBody(files)));
    ASSERT_EQ(s["status"], "approved");
    ids = fileIds(s);
    std::mutex mu;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> lanes;
    for (int l = 0; l < 4; ++l) {
      lanes.emplace_back([&] {
        HttpClient lane(t.port());
        for (std::size_t i; (i = next++) < files.size();) {
          auto r = put(lane, ids[i], files[i].data, key);
          const std::size_t mark = rec.mark();
          ASSERT_EQ(r.status, 200) << r.body;
          std::lock_guard lock(mu);
          replies.push_back({mark, files[i].relPath, parsed(r)["name"], ids[i]});
        }
      });
    }
    for (auto& th : lanes) th.join();
    ops = rec.ops();
  }
  std::sort(replies.begin(), replies.end(), [](const Reply& a, const Reply& b) { return a.mark < b.mark; });

  // Replayed op by op: the rules hold at every moment, and each reply finds its file.
  Disk d;
  std::size_t nextReply = 0;
  std::size_t groupCut = 0;  // a moment with renames into one folder made and not yet flushed
  std::map<std::string, int> unflushedRenames;
  for (std::size_t i = 0; i <= ops.size(); ++i) {
    for (; nextReply < replies.size() && replies[nextReply].mark == i; ++nextReply) {
      const Reply& r = replies[nextReply];
      const std::string path = vq::fspath::join(vq::fspath::dir(r.relPath, kSlash), r.name, kSlash);
      auto f = d.find(root, path, true);
      ASSERT_TRUE(f) << r.relPath << ": replied done, lost by a power cut at once";
      EXPECT_TRUE(d.whole(*f)) << r.relPath;
      auto want = std::find_if(files.begin(), files.end(), [&](const auto& x) { return x.relPath == r.relPath; });
      EXPECT_EQ(d.bytes(*f, true), want->data) << r.relPath;
      EXPECT_TRUE(receiptDurable(d, config, r.id, path)) << r.relPath;
    }
    if (i == ops.size()) break;
    const FileOp& op = ops[i];
    if (op.kind == FileOp::Kind::Rename && op.name.ends_with(".part")) {
      // The file takes its final name: whole on the disk, its receipt before it.
      auto in = d.entries(op.folder, false);
      ASSERT_TRUE(in.count(op.name)) << op.name;
      const std::string file = in[op.name].id;
      EXPECT_TRUE(d.whole(file)) << op.to << " takes its name before its bytes are flushed";
      // The receipt names the final file by its path below the receive folder.
      std::string id = op.name.substr(op.name.size() - 21, 16);
      bool found = false;
      for (const auto& r : journalAfterCut(d, config)) {
        found = found || (r.value("t", "") == "file" && r.value("id", "") == id && r.value("name", "") == op.to);
      }
      EXPECT_TRUE(found) << op.to << " takes its name before its receipt is on the disk";
      if (++unflushedRenames[op.folder] >= 2 && groupCut == 0) groupCut = i + 1;
    }
    if (op.kind == FileOp::Kind::SyncFolder) unflushedRenames.erase(op.folder);
    d.apply(op);
    // At no moment does a cut leave a final name on a file that is not whole.
    if (op.kind == FileOp::Kind::Rename || op.kind == FileOp::Kind::SyncFolder) {
      std::map<std::string, std::string> kept;
      d.filesAfterCut(root, "", kept);
      for (const auto& entry : kept) {
        const std::string& path = entry.first;
        if (path.ends_with(".part")) continue;
        auto exact = std::find_if(files.begin(), files.end(), [&](const auto& x) { return x.relPath == path; });
        ASSERT_NE(exact, files.end()) << path;
        EXPECT_EQ(entry.second, exact->data) << path << " is under its final name, not whole";
      }
    }
  }
  EXPECT_EQ(nextReply, replies.size());
  ASSERT_GT(groupCut, 0u) << "no moment with two renames into one folder before its flush: nothing shared a flush";

  // The disk as a cut between a group's renames and their folder's flush leaves it, made for
  // real where it was (receipts name the receive folder by its path).
  Disk cut;
  for (std::size_t i = 0; i < groupCut; ++i) cut.apply(ops[i]);
  std::map<std::string, std::string> recv, cfg;
  cut.filesAfterCut(root, "", recv);
  cut.filesAfterCut(config, "", cfg);
  std::filesystem::remove_all(keep / "recv");
  std::filesystem::remove_all(keep / "config");
  ASSERT_TRUE(vq::fspath::mkdirAll(keep / "recv").ok());
  ASSERT_TRUE(vq::fspath::mkdirAll(keep / "config").ok());
  for (const auto& [path, bytes] : recv) {
    ASSERT_TRUE(vq::fspath::mkdirAll(vq::fspath::dir(keep / "recv/" + path)).ok());
    vq::test::writeAll(keep / "recv/" + path, bytes);
  }
  for (const auto& [path, bytes] : cfg) vq::test::writeAll(keep / "config/" + path, bytes);
  // Every file there is whole: a partial file holds flushed bytes of its file, a final name its
  // whole file; the files of the group are partial files again (or not there yet, their partial
  // file's name never flushed).
  for (const auto& entry : recv) {
    const std::string& path = entry.first;
    const std::string& bytes = entry.second;
    std::string final = path.ends_with(".part") ? path.substr(0, path.size() - 22) : path;
    auto want = std::find_if(files.begin(), files.end(), [&](const auto& x) { return x.relPath == final; });
    ASSERT_NE(want, files.end()) << path;
    if (path.ends_with(".part")) {
      EXPECT_TRUE(want->data.starts_with(bytes)) << path;
    } else {
      EXPECT_EQ(bytes, want->data) << path;
    }
  }

  TestApp t(o);
  HttpClient c(t.port());
  auto s = parsed(startJob(c, key, jobStartBody(files)));
  ASSERT_EQ(s["status"], "approved");
  std::size_t sent = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (s["files"][i].value("status", "") == "done") continue;
    ++sent;
    auto r = put(c, ids[i], files[i].data, key, s["files"][i]["received"].get<std::int64_t>());
    ASSERT_EQ(r.status, 200) << files[i].relPath << " " << r.body;
  }
  EXPECT_GT(sent, 0u);
  std::map<std::string, std::string> want, got;
  for (const auto& f : files) want[f.relPath] = f.data;
  for (const auto& e : std::filesystem::recursive_directory_iterator(keep / "recv")) {
    if (e.is_regular_file())
      got[std::filesystem::relative(e.path(), keep / "recv").generic_string()] = readAll(e.path());
  }
  for (const auto& [path, bytes] : want) {
    EXPECT_TRUE(got.count(path) && got[path] == bytes) << path << " is missing or not whole after the restart";
  }
  for (const auto& [path, bytes] : got) EXPECT_TRUE(want.count(path)) << path << " should not be there";
  std::map<std::string, int> entries;
  for (const auto& e : t.app().history.list()) ++entries[e.Name];
  EXPECT_EQ(entries.size(), files.size());
  for (const auto& [name, n] : entries) EXPECT_EQ(n, 1) << name;
}
