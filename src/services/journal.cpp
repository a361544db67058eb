#include "services/journal.h"

#include <cerrno>

#include <algorithm>

#include "base/hex.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vq {

namespace {

// A record is an object of a dozen plain values; a header or a cut a few more.
constexpr json::Limits kRecordLimits{.depth = 4, .values = 256};
// The failed batches a waiter may still look for: a waiter finds its own long before 64 more
// batches have failed after it.
constexpr std::size_t kFailuresKept = 64;

std::string digits(std::string_view text) {
  auto d = platform::sha256(text);
  return hexLower(d.data(), 4);
}

Journal::Seq seqOf(const json::Value& r) {
  auto it = r.find("seq");
  return it != r.end() && it->is_number_unsigned() ? it->get<Journal::Seq>() : 0;
}

}  // namespace

std::string journalLine(const json::Value& record) {
  std::string text = json::dump(record);
  std::string line = digits(text);
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

std::optional<json::Value> journalRecord(std::string_view line) {
  if (line.size() < 10 || line[8] != ' ') return std::nullopt;
  std::string_view text = line.substr(9);
  if (line.substr(0, 8) != digits(text)) return std::nullopt;
  auto v = json::parseOnly(text, kRecordLimits);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::string baseDigest(const std::optional<std::string>& text) {
  if (!text) return "";
  auto d = platform::sha256(*text);
  return hexLower(d.data(), d.size());
}

json::Value baseRecord(Journal::Seq through, const std::string& digest) {
  json::Value v = json::Value::object();
  v["through"] = through;
  v["sha256"] = digest;
  return v;
}

bool writeCompacted(Journal& journal, const char* part, Journal::Seq through, const std::string& digest,
                    const std::string& path, const std::string& text) {
  json::Value cut = baseRecord(through, digest);
  cut["t"] = "cut";
  cut["part"] = part;
  return journal.await(journal.add(std::move(cut))).ok() && fspath::mkdirAll(fspath::dir(path)).ok() &&
         fspath::writeFileAtomically(path, text).ok();
}

std::optional<Journal::Seq> baseOf(const std::vector<json::Value>& records, const std::string& part,
                                   const std::string& fileDigest) {
  bool anyBase = false;
  std::optional<Journal::Seq> found;
  auto consider = [&](const json::Value& base) {
    if (!base.is_object()) return;
    auto through = base.find("through");
    auto sha = base.find("sha256");
    if (through == base.end() || !through->is_number_unsigned() || sha == base.end() || !sha->is_string()) return;
    anyBase = true;
    if (sha->get<std::string>() == fileDigest) found = through->get<Journal::Seq>();
  };
  for (const auto& r : records) {
    const std::string t = r.value("t", "");
    if (t == "journal") {
      if (auto it = r.find(part); it != r.end()) consider(*it);
    } else if (t == "cut" && r.value("part", "") == part) {
      consider(r);
    }
  }
  if (!anyBase) return 0;
  return found;
}

std::vector<json::Value> journalRecords(std::string_view text) {
  std::vector<json::Value> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // torn: a power cut during its append
    auto record = journalRecord(text.substr(at, end - at));
    if (!record) break;
    out.push_back(std::move(*record));
    at = end + 1;
  }
  return out;
}

void Journal::read() {
  records_.clear();
  if (auto text = fspath::readFile(path_)) records_ = journalRecords(*text);
  Seq last = 0;
  for (const auto& r : records_) last = std::max(last, seqOf(r));
  LockGuard lock(mu_);
  nextSeq_ = std::max(nextSeq_, last + 1);
}

Status Journal::restart(json::Value header) {
  UniqueLock lock(mu_);
  cv_.wait(lock.native(), [&]() NO_THREAD_SAFETY_ANALYSIS { return !writing_; });
  writing_ = true;
  header["seq"] = 0;
  std::string text = journalLine(header);
  lock.unlock();
  file_ = platform::Handle();
  opened_ = false;
  Status made = fspath::mkdirAll(fspath::dir(path_));
  Status written = made.ok() ? fspath::writeFileAtomically(path_, text) : made;
  lines_.clear();
  if (written.ok()) lines_.push_back({0, 0});
  records_.clear();
  records_.shrink_to_fit();
  lock.lock();
  if (written.ok()) size_ = static_cast<std::int64_t>(text.size());
  writing_ = false;
  cv_.notify_all();
  return written;
}

Journal::Seq Journal::add(json::Value record) {
  LockGuard lock(mu_);
  const Seq seq = nextSeq_++;
  record["seq"] = seq;
  queued_ += journalLine(record);
  queuedSeqs_.push_back(seq);
  queuedEnds_.push_back(queued_.size());
  return seq;
}

Journal::Seq Journal::lastSeq() const {
  LockGuard lock(mu_);
  return nextSeq_ - 1;
}

std::int64_t Journal::size() const {
  LockGuard lock(mu_);
  return size_;
}

Status Journal::openForWriting() {
  if (opened_) return Status::success();
  if (Status made = fspath::mkdirAll(fspath::dir(path_)); !made.ok()) return made;
  file_ = platform::openForUpdate(path_);
  if (!file_) return Status::failure("open " + path_ + ": " + platform::errorText(errno));
  auto size = file_.size();
  if (!size) {
    int err = errno;
    file_ = platform::Handle();
    return Status::failure("stat " + path_ + ": " + platform::errorText(err));
  }
  fileSize_ = *size;
  opened_ = true;
  return Status::success();
}

Status Journal::await(Seq seq) {
  UniqueLock lock(mu_);
  for (;;) {
    if (done_ >= seq) {
      for (const Failure& f : failures_) {
        if (seq >= f.first && seq <= f.last) return f.why;
      }
      return Status::success();
    }
    if (writing_) {
      cv_.wait(lock.native());
      continue;
    }
    // Everything queued goes in one write and one flush, for this waiter and all who queued
    // before it writes.
    writing_ = true;
    std::string batch;
    batch.swap(queued_);
    std::vector<Seq> seqs;
    seqs.swap(queuedSeqs_);
    std::vector<std::size_t> ends;
    ends.swap(queuedEnds_);
    lock.unlock();
    Status wrote = openForWriting();
    const std::int64_t before = fileSize_;
    if (wrote.ok() && torn_) {
      // A write that failed part-way left a piece of a line: it goes before anything follows it.
      torn_ = !file_.truncate(fileSize_);
      if (torn_) wrote = Status::failure("truncate " + path_ + ": " + platform::errorText(errno));
    }
    if (wrote.ok() && !batch.empty()) {
      // A disk without room for the batch refuses it, even when the journal's last block could
      // still take it: whether a receipt is saved must not hang on how full that block happens
      // to be, and a journal on a full disk could not be folded into its files anyway.
      if (auto room = platform::freeDiskSpace(fspath::dir(path_));
          room && *room < static_cast<std::int64_t>(batch.size())) {
        wrote = Status::failure("write " + path_ + ": " + platform::errorText(ENOSPC));
      }
    }
    if (wrote.ok() && !batch.empty()) {
      if (!file_.seek(fileSize_) || !platform::writeAll(file_.fd(), batch.data(), batch.size())) {
        wrote = Status::failure("write " + path_ + ": " + platform::errorText(errno));
      } else if (!file_.sync()) {
        wrote = Status::failure("flush " + path_ + ": " + platform::errorText(errno));
      }
      if (wrote.ok()) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < seqs.size(); ++i) {
          lines_.push_back({seqs[i], before + static_cast<std::int64_t>(start)});
          start = ends[i];
        }
        fileSize_ += static_cast<std::int64_t>(batch.size());
      } else {
        // What did reach the file is not known to be on the disk: the file goes back to its last
        // whole line, so no later line follows a torn one.
        torn_ = !file_.truncate(before);
      }
    }
    lock.lock();
    writing_ = false;
    size_ = fileSize_;
    if (!seqs.empty()) {
      done_ = std::max(done_, seqs.back());
      if (!wrote.ok()) {
        failures_.push_back({seqs.front(), seqs.back(), wrote});
        if (failures_.size() > kFailuresKept) failures_.pop_front();
      }
    } else {
      // Nothing was queued: this waiter's record went with a batch before.
      done_ = std::max(done_, seq);
    }
    cv_.notify_all();
  }
}

void Journal::flushQueued() {
  Seq last;
  {
    LockGuard lock(mu_);
    if (queuedSeqs_.empty()) return;
    last = queuedSeqs_.back();
  }
  (void)await(last);
}

Status Journal::rewrite(json::Value header, Seq keepAfter) {
  UniqueLock lock(mu_);
  cv_.wait(lock.native(), [&]() NO_THREAD_SAFETY_ANALYSIS { return !writing_; });
  writing_ = true;
  lock.unlock();
  header["seq"] = 0;
  std::string text = journalLine(header);
  // The lines kept are read back from the file: they are on the disk already, and few (the
  // records written since the parts' files were written whole, moments ago).
  auto firstKept =
      std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.seq > keepAfter && l.seq != 0; });
  std::vector<Line> kept;
  Status done = Status::success();
  if (firstKept != lines_.end()) {
    auto old = fspath::readFile(path_);
    if (!old || static_cast<std::int64_t>(old->size()) < fileSize_) {
      done = Status::failure("read " + path_ + ": " + platform::errorText(errno));
    } else {
      const std::int64_t from = firstKept->offset;
      for (auto it = firstKept; it != lines_.end(); ++it) {
        kept.push_back({it->seq, it->offset - from + static_cast<std::int64_t>(text.size())});
      }
      text.append(*old, static_cast<std::size_t>(from), static_cast<std::size_t>(fileSize_ - from));
    }
  }
  if (done.ok()) {
    // Closed first: Windows does not replace a file that is open.
    file_ = platform::Handle();
    opened_ = false;
    done = fspath::writeFileAtomically(path_, text);
    if (done.ok()) {
      lines_.clear();
      lines_.push_back({0, 0});
      lines_.insert(lines_.end(), kept.begin(), kept.end());
    }
  }
  Status reopened = openForWriting();
  if (done.ok() && !reopened.ok()) done = reopened;
  lock.lock();
  size_ = fileSize_;
  writing_ = false;
  cv_.notify_all();
  return done;
}

}  // namespace vq
