/*
 * Keeps jobs under one lock, with an index from a file's id to its job and its position there, and
 * accounts for the places each job holds at its peer's address. start takes the places and fills
 * the index; fileDone counts arrivals; approve, reject, cancel and sweep move a job on through
 * settle, which gives places back and, once the job is over, lets its files go. Callers get
 * copies, so nothing they hold points into the table. The index holds raw pointers, so a job's
 * entries must be gone before the job leaves the table.
 */
#include "services/jobs.h"

#include <algorithm>

namespace vq {

namespace {

// Jobs over (rejected, expired, cancelled, done) are kept, without their files, while their
// device may still ask how they ended; at most this many however recent, since a device can end
// jobs without end.
constexpr std::size_t kMaxFinishedJobs = 256;

// Defined by exclusion: a status added later counts as over, and so loses its places and files,
// unless it is named here.
bool isOver(TransferStatus s) { return s != TransferStatus::Pending && s != TransferStatus::Approved; }

}  // namespace

// Exactly 16 digits of 4 bits fill the 64-bit value, so the shift cannot lose a digit. Upper case
// is refused, which leaves one text for each id: "00000000000000ff" gives 255, and jobFileIdText
// gives the same text back.
std::optional<std::uint64_t> jobFileId(std::string_view hex) {
  if (hex.size() != 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::string jobFileIdText(std::uint64_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  // Filled from the right, lowest four bits first; high zero digits stay as "0", so the text is 16
  // long for every id.
  for (int i = 15; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kDigits[id & 0xf];
    id >>= 4;
  }
  return s;
}

JobTable::JobTable(JobBounds bounds) : unfinished_(bounds.unfinished), waiting_(bounds.waiting), files_(bounds.files) {}

// The counts come from the job's own fields and not from its files, so they still hold after
// settle has let the files go.
JobView JobTable::viewOf(const Job& j) const {
  JobView v;
  v.id = j.id;
  v.key = j.key;
  v.name = j.name;
  v.peer = j.peer;
  v.status = j.status;
  v.created = j.created;
  v.createdSteady = j.createdSteady;
  v.count = j.count;
  v.done = j.done;
  v.bytes = j.bytes;
  v.held = j.held;
  v.programs = j.programs;
  return v;
}

// An id may since have been taken over by another job with the same file; only entries that still
// point to this job are removed, so the other job keeps its own.
void JobTable::unindex(Job& j) {
  for (const auto& f : j.files) {
    auto it = byFile_.find(f.id);
    if (it != byFile_.end() && it->second.first == &j) byFile_.erase(it);
  }
}

// What is given back follows what the job is marked as holding, so settling twice gives nothing
// twice. A pending job with 5 files, 2 of them done, holds one waiting place, one unfinished place
// and 3 file places: approval returns the first only, cancelling returns them all.
void JobTable::settle(Job& j, TransferStatus status, std::chrono::steady_clock::time_point now) {
  j.status = status;
  j.lastUsed = now;
  const bool waiting = status == TransferStatus::Pending;
  if (j.holdsWaiting && !waiting) {
    waiting_.give(j.peer.ip, 1);
    j.holdsWaiting = false;
  }
  if (isOver(status)) {
    if (j.holdsUnfinished) unfinished_.give(j.peer.ip, 1);
    j.holdsUnfinished = false;
    files_.give(j.peer.ip, j.filesHeld);
    j.filesHeld = 0;
    // Over: what its device may still ask is how it ended; its files are not kept for that.
    unindex(j);
    // Only after unindex, which reads the ids from this list.
    j.files.clear();
    j.files.shrink_to_fit();
    j.open.clear();
  }
}

void JobTable::erase(std::map<std::string, std::shared_ptr<Job>>::iterator it) {
  Job& j = *it->second;
  // Settling first returns the places and removes the index entries, which would otherwise point
  // to a destroyed job.
  if (!isOver(j.status)) settle(j, TransferStatus::Cancelled, j.lastUsed);
  jobs_.erase(it);
}

JobTable::StartResult JobTable::start(Spec spec) {
  LockGuard lock(mu_);
  auto it = jobs_.find(spec.id);
  if (it != jobs_.end() && !isOver(it->second->status)) {
    Job& j = *it->second;
    bool same = j.files.size() == spec.files.size();
    // Ids are compared position by position, so the same files in another order count as
    // different. The size check above keeps the index within both lists.
    for (std::size_t i = 0; same && i < spec.files.size(); ++i) same = j.files[i].id == spec.files[i].id;
    if (!same) return {Started::Differs, j.status};
    j.lastUsed = spec.now;
    return {Started::Existing, j.status};
  }
  std::size_t waitingFiles = 0;
  for (const auto& f : spec.files) waitingFiles += f.state == JobFileState::Waiting ? 1 : 0;
  // Refers into spec.peer, which is moved from further down: the bounds must be dealt with before
  // that.
  const std::string& host = spec.peer.ip;
  const bool unfinished = !isOver(spec.status);
  const bool waiting = spec.status == TransferStatus::Pending;
  // Places are taken one kind after another, and a refusal gives back those already taken, so a
  // failed start leaves the table and its bounds as they were. A job that starts as done takes
  // none and is not indexed.
  if (unfinished) {
    if (!unfinished_.tryTake(host, spec.loopback, 1)) return {Started::TooManyJobs, spec.status};
    if (waiting && !waiting_.tryTake(host, spec.loopback, 1)) {
      unfinished_.give(host, 1);
      return {Started::TooManyWaiting, spec.status};
    }
    if (!files_.tryTake(host, spec.loopback, waitingFiles)) {
      unfinished_.give(host, 1);
      if (waiting) waiting_.give(host, 1);
      return {Started::TooManyFiles, spec.status};
    }
  }
  if (it != jobs_.end()) jobs_.erase(it);  // over: its places and files went when it ended
  auto j = std::make_shared<Job>();
  j->id = spec.id;
  j->key = std::move(spec.key);
  j->name = std::move(spec.name);
  j->peer = std::move(spec.peer);
  j->loopback = spec.loopback;
  j->status = spec.status;
  j->created = std::move(spec.created);
  j->createdSteady = spec.now;
  j->lastUsed = spec.now;
  // Counted before the files are moved out of spec, and kept when the job later drops them.
  j->count = spec.files.size();
  j->held = spec.held;
  for (const auto& f : spec.files) {
    j->bytes += f.size;
    j->done += f.state == JobFileState::Done ? 1 : 0;
    j->programs += f.executable ? 1 : 0;
  }
  j->holdsUnfinished = unfinished;
  j->holdsWaiting = unfinished && waiting;
  j->filesHeld = unfinished ? waitingFiles : 0;
  if (unfinished) {
    j->files = std::move(spec.files);
    j->files.shrink_to_fit();
    // The index stores positions, so a job's files must not be reordered or removed singly while
    // it is indexed.
    for (std::uint32_t i = 0; i < j->files.size(); ++i) {
      auto [at, fresh] = byFile_.try_emplace(j->files[i].id, j.get(), i);
      // A file of another job with the same id (the same device, path and size) now follows
      // this one.
      if (!fresh) at->second = {j.get(), i};
    }
  }
  const TransferStatus status = j->status;
  jobs_.emplace(spec.id, std::move(j));
  return {Started::New, status};
}

std::optional<JobView> JobTable::find(const std::string& id) const {
  LockGuard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return viewOf(*it->second);
}

std::optional<JobFileView> JobTable::fileOf(std::uint64_t fileId, std::chrono::steady_clock::time_point now) {
  LockGuard lock(mu_);
  auto it = byFile_.find(fileId);
  if (it == byFile_.end()) return std::nullopt;
  Job& j = *it->second.first;
  const JobFile& f = j.files[it->second.second];
  // Asking about a file counts as use and puts off the idle limit in sweep.
  j.lastUsed = now;
  JobFileView v;
  v.jobId = j.id;
  v.jobKey = j.key;
  v.peer = j.peer;
  v.status = j.status;
  v.state = f.state;
  v.relPath = f.relPath;
  v.size = f.size;
  v.executable = f.executable;
  return v;
}

void JobTable::fileDone(const std::string& jobId, std::uint64_t fileId, std::chrono::steady_clock::time_point now) {
  LockGuard lock(mu_);
  auto it = byFile_.find(fileId);
  if (it == byFile_.end() || it->second.first->id != jobId) return;
  Job& j = *it->second.first;
  JobFile& f = j.files[it->second.second];
  j.lastUsed = now;
  // A repeated report must not count the file or return its place a second time.
  if (f.state == JobFileState::Done) return;
  f.state = JobFileState::Done;
  ++j.done;
  if (j.filesHeld > 0) {
    files_.give(j.peer.ip, 1);
    --j.filesHeld;
  }
  std::erase(j.open, fileId);
  // Comes last: settling as done clears the files, and f with them.
  if (j.done == j.count) settle(j, TransferStatus::Done, now);
}

std::optional<JobPeer> JobTable::approve(const std::string& id, std::chrono::steady_clock::time_point now) {
  LockGuard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->status != TransferStatus::Pending) return std::nullopt;
  settle(*it->second, TransferStatus::Approved, now);
  return it->second->peer;
}

std::optional<std::vector<JobFile>> JobTable::reject(const std::string& id, std::chrono::steady_clock::time_point now) {
  LockGuard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->status != TransferStatus::Pending) return std::nullopt;
  std::vector<JobFile> files = std::move(it->second->files);
  // With the list empty, settle finds no ids to unindex, hence the loop below.
  it->second->files.clear();
  settle(*it->second, TransferStatus::Rejected, now);
  // The files were taken out before settling: their index entries go here.
  for (const auto& f : files) {
    auto at = byFile_.find(f.id);
    if (at != byFile_.end() && at->second.first == it->second.get()) byFile_.erase(at);
  }
  return files;
}

std::optional<std::vector<JobFile>> JobTable::cancel(const std::string& id, std::chrono::steady_clock::time_point now) {
  LockGuard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  Job& j = *it->second;
  std::vector<JobFile> left;
  // Copied before settle, which needs the list for the index and then clears it. A job already
  // over has no files left and gives an empty list, not nullopt.
  for (const auto& f : j.files) {
    if (f.state != JobFileState::Done) left.push_back(f);
  }
  settle(j, TransferStatus::Cancelled, now);
  return left;
}

std::vector<std::string> JobTable::waitingFrom(const std::string& key, const std::string& ip) const {
  LockGuard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, j] : jobs_) {
    if (j->status == TransferStatus::Pending && j->peer.key == key && j->peer.ip == ip) out.push_back(id);
  }
  return out;
}

std::vector<JobView> JobTable::waiting() const {
  LockGuard lock(mu_);
  std::vector<JobView> out;
  for (const auto& [_, j] : jobs_) {
    if (j->status == TransferStatus::Pending) out.push_back(viewOf(*j));
  }
  std::sort(out.begin(), out.end(),
            [](const JobView& a, const JobView& b) { return a.createdSteady < b.createdSteady; });
  return out;
}

std::optional<JobTable::Page> JobTable::files(const std::string& id, std::size_t from, std::size_t limit) const {
  LockGuard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  const Job& j = *it->second;
  Page p;
  p.total = j.count;
  // A job that is over gives an empty page with its full total, as does a start past the end.
  for (std::size_t i = from; i < j.files.size() && p.files.size() < limit; ++i) p.files.push_back(j.files[i]);
  return p;
}

void JobTable::sweep(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration maxAge,
                     std::chrono::steady_clock::duration idleAge, std::chrono::steady_clock::duration finishedAge) {
  LockGuard lock(mu_);
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> over;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    Job& j = *it->second;
    // Taken before the job may be erased, which would invalidate the iterator.
    auto next = std::next(it);
    if (j.status == TransferStatus::Pending && now - j.createdSteady > maxAge) {
      // Stays in the table as expired, and its finishedAge runs from now.
      settle(j, TransferStatus::Expired, now);
    } else if (j.status == TransferStatus::Approved && now - j.lastUsed > idleAge) {
      erase(it);
    } else if (isOver(j.status)) {
      if (now - j.lastUsed > finishedAge) {
        erase(it);
      } else {
        over.emplace_back(j.lastUsed, j.id);
      }
    }
    it = next;
  }
  if (over.size() <= kMaxFinishedJobs) return;
  std::sort(over.begin(), over.end());
  // The longest unused go first: with 260 in the list, the first 4 are erased.
  for (std::size_t i = 0; i + kMaxFinishedJobs < over.size(); ++i) {
    auto it = jobs_.find(over[i].second);
    if (it != jobs_.end()) erase(it);
  }
}

std::optional<std::uint64_t> JobTable::opened(const std::string& jobId, std::uint64_t fileId, std::size_t max) {
  LockGuard lock(mu_);
  auto it = jobs_.find(jobId);
  if (it == jobs_.end() || isOver(it->second->status)) return std::nullopt;
  auto& open = it->second->open;
  // A file already open keeps its place in the order.
  if (std::find(open.begin(), open.end(), fileId) == open.end()) open.push_back(fileId);
  if (open.size() <= max) return std::nullopt;
  const std::uint64_t oldest = open.front();
  // Kept last until it is closed: if it is busy, the next opening asks for the one after.
  open.pop_front();
  // With max 2 and a, b open, opening c gives a and leaves b, c, a; opening d then gives b.
  open.push_back(oldest);
  return oldest;
}

void JobTable::closed(const std::string& jobId, std::uint64_t fileId) {
  LockGuard lock(mu_);
  auto it = jobs_.find(jobId);
  if (it != jobs_.end()) std::erase(it->second->open, fileId);
}

}  // namespace vq
