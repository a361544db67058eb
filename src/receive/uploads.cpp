#include "receive/uploads.h"

#include <cerrno>

#include <algorithm>
#include <functional>

#include "base/hex.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "receive/feature.h"
#include "receive/paths.h"

namespace vq {

std::shared_ptr<Upload> UploadTable::getUpload(const std::string& id) const {
  LockGuard lock(mu_);
  auto it = uploadTable.find(id);
  return it == uploadTable.end() ? nullptr : it->second;
}

std::vector<std::string> UploadTable::ids() const {
  LockGuard lock(mu_);
  std::vector<std::string> out;
  out.reserve(uploadTable.size());
  for (const auto& [id, _] : uploadTable) out.push_back(id);
  return out;
}

UploadTable::Found UploadTable::findOrCreate(const std::string& id, bool withWriteLock) {
  for (;;) {
    Found f;
    {
      LockGuard lock(mu_);
      auto it = uploadTable.find(id);
      if (it == uploadTable.end()) {
        f.record = std::make_shared<Upload>();
        // Nobody else can know this record yet, so taking its locks here cannot wait.
        if (withWriteLock) f.writeLock = std::unique_lock(f.record->writeMu);
        f.lock = std::unique_lock(f.record->mu);
        f.created = true;
        uploadTable.emplace(id, f.record);
      } else {
        f.record = it->second;
      }
    }
    if (f.created) return f;
    // Order: writeMu, then mu.
    if (withWriteLock) f.writeLock = std::unique_lock(f.record->writeMu);
    f.lock = std::unique_lock(f.record->mu);
    f.record->mu.assertHeld();  // by f.lock
    if (!f.record->removed) return f;
  }
}

UploadTable::Admission UploadTable::admit(Upload& u, const std::string& host, bool loopback, TransferStatus status) {
  const bool waiting = status == TransferStatus::Pending;
  const bool unfinished = waiting || status == TransferStatus::Approved;
  LockGuard lock(mu_);
  if (unfinished && !unfinished_.tryTake(host, loopback, 1)) return Admission::TooManyUnfinished;
  if (waiting && !waiting_.tryTake(host, loopback, 1)) {
    unfinished_.give(host, 1);
    return Admission::TooManyWaiting;
  }
  u.heldBy = host;
  u.holdsUnfinished = unfinished;
  u.holdsWaiting = waiting;
  return Admission::Admitted;
}

void UploadTable::place(Upload& u, bool unfinished, bool waiting) {
  // A job's file: its job holds the places.
  if (!u.job.empty()) return;
  if (u.holdsUnfinished != unfinished) {
    if (unfinished) unfinished_.take(u.heldBy, 1);
    else unfinished_.give(u.heldBy, 1);
    u.holdsUnfinished = unfinished;
  }
  if (u.holdsWaiting != waiting) {
    if (waiting) waiting_.take(u.heldBy, 1);
    else waiting_.give(u.heldBy, 1);
    u.holdsWaiting = waiting;
  }
}

void UploadTable::setStatus(Upload& u, TransferStatus status, std::chrono::steady_clock::time_point now) {
  u.status = status;
  u.lastUsed = now;
  LockGuard lock(mu_);
  place(u, !isFinal(status), status == TransferStatus::Pending);
}

void UploadTable::remove(const std::string& id, Upload& u) {
  bool jobFile = false;
  {
    LockGuard lock(mu_);
    place(u, false, false);
    jobFile = !u.removed && !u.job.empty();
    if (jobFile) --jobRecords_;
    u.removed = true;
    auto it = uploadTable.find(id);
    if (it != uploadTable.end() && it->second.get() == &u) uploadTable.erase(it);
  }
  // Order: a record's mu, then the job table's mutex.
  if (auto fileId = jobFileId(id); jobFile && fileId) jobs_.closed(u.job, *fileId);
}

void UploadTable::adoptForJob(Upload& u, std::string job, std::string jobKey) {
  LockGuard lock(mu_);
  if (u.job.empty()) ++jobRecords_;
  u.job = std::move(job);
  u.jobKey = std::move(jobKey);
}

std::size_t UploadTable::finishedCount() const {
  LockGuard lock(mu_);
  // A job's file is unfinished while it is in the table: it goes once it has arrived.
  return uploadTable.size() - std::min(uploadTable.size(), unfinished_.total() + jobRecords_);
}

std::string uploadID(const std::string& senderKey, const std::string& relPath, std::int64_t size) {
  auto digest = platform::sha256(senderKey + "|" + relPath + "|" + std::to_string(size));
  return hexLower(digest.data(), 8);
}

StatusOr<UploadPlace> openPlace(ReceiveContext& app, const std::string& relPath, const std::string& id,
                                platform::MadeFolders* made) {
  return openPlaceIn(app.settings.getReceiveDir(), relPath, id, made);
}

StatusOr<UploadPlace> openPlaceIn(const std::string& dir, const std::string& relPath, const std::string& id,
                                  platform::MadeFolders* made) {
  if (auto joined = safeJoin(dir, relPath); !joined.ok()) return joined.status();
  // A receive path is "/"-separated on every system; only the receive folder is native.
  auto opened = platform::openBelow(dir, fspath::dir(relPath, fspath::PathStyle::Slash), made);
  if (!opened.ok()) return opened.status();
  UploadPlace place;
  place.folder = std::move(*opened);
  place.finalName = fspath::base(relPath, fspath::PathStyle::Slash);
  place.partName = partialName(place.finalName, id, nameMeasureIn(place.folder));
  return place;
}

Status preparePartial(ReceiveContext& app, Upload& u, const std::string& id, platform::MadeFolders* made) {
  platform::MadeFolders madeHere;
  std::optional<UploadPlace> place;
  auto fail = [&](std::string why) {
    // The folder is let go first: Windows cannot remove a folder that is held open.
    place.reset();
    madeHere.remove();
    return Status::failure(std::move(why));
  };
  auto opened = openPlace(app, u.relPath, id, &madeHere);
  if (!opened.ok()) return fail("could not open the folder of " + u.relPath + ": " + opened.error());
  place = std::move(*opened);
  const std::string& part = place->partName;
  if (place->folder.isFree(part)) {
    auto f = place->folder.openForWrite(part, true, true, 0666);
    if (!f) return fail("could not create " + part + ": " + platform::errorText(errno));
    if (!f.close()) {
      int err = errno;
      place->folder.remove(part);
      return fail("could not close " + part + ": " + platform::errorText(err));
    }
  } else {
    auto have = place->folder.regularSize(part);
    if (!have) return fail(part + " is not a regular file");
    // A partial file larger than the upload is not this upload's: start it over.
    if (*have > u.size) {
      ++u.partGen;
      if (!place->folder.openForWrite(part, false, true, 0644)) {
        return fail("could not truncate " + part + ": " + platform::errorText(errno));
      }
    }
  }
  // The folders made for it are flushed into their parents, so a file that arrives in them
  // keeps its place after a power cut.
  app.uploads.flushes().flushMade(madeHere);
  if (made) made->take(std::move(madeHere));
  return Status::success();
}

void reportReceiveFailure(ReceiveContext& app, const std::string& relPath, const Status& why) {
  app.console.line("Could not receive " + relPath + ": " + why.error());
}

std::int64_t receivedBytes(ReceiveContext& app, const std::string& relPath, std::int64_t size, const std::string& id) {
  auto place = openPlace(app, relPath, id);
  if (!place.ok()) return 0;
  auto have = place->folder.regularSize(place->partName);
  return have ? std::min(*have, size) : 0;
}

std::int64_t receivedBytes(ReceiveContext& app, const Upload& u, const std::string& id) {
  return receivedBytes(app, u.relPath, u.size, id);
}

void removePartial(ReceiveContext& app, Upload& u, const std::string& id) {
  ++u.partGen;
  if (auto place = openPlace(app, u.relPath, id); place.ok()) place->folder.remove(place->partName);
}

void pruneUploads(ReceiveContext& app, std::chrono::steady_clock::time_point now) {
  std::unique_lock pruning(app.uploads.pruneLock(), std::try_to_lock);
  if (!pruning.owns_lock()) return;
  struct Finished {
    std::chrono::steady_clock::time_point lastUsed;
    std::string id;
  };
  std::vector<Finished> finished;
  // Each record is held while it is judged and forgotten; one whose chunk is being written is in
  // use, whatever its last use says.
  auto prune = [&](const std::string& id, const std::function<bool(Upload&)>& forget) {
    auto u = app.uploads.getUpload(id);
    if (!u) return;
    std::unique_lock writing(u->writeMu, std::try_to_lock);
    if (!writing.owns_lock()) return;
    LockGuard lock(u->mu);
    if (!u->removed && forget(*u)) app.uploads.remove(id, *u);
  };
  for (const auto& id : app.uploads.ids()) {
    prune(id, [&](Upload& u) {
      u.mu.assertHeld();  // prune holds it while it judges the record
      const auto idle = now - u.lastUsed;
      if (u.status == TransferStatus::Approved) {
        if (idle <= kIdleUploadKept) return false;
        // The empty partial file its start made goes with it; bytes that arrived stay for a
        // later start of the same file.
        if (auto place = openPlace(app, u.relPath, id); place.ok() && place->folder.regularSize(place->partName) == 0) {
          ++u.partGen;
          place->folder.remove(place->partName);
        }
        return true;
      }
      if (!isFinal(u.status)) return false;
      if (idle > kFinishedUploadKept) return true;
      finished.push_back({u.lastUsed, id});
      return false;
    });
  }
  if (finished.size() <= kMaxFinishedUploads) return;
  // Down to three quarters of the bound, so a device that keeps making finished records has this
  // pass run once per few hundred of its requests, not on each.
  std::sort(finished.begin(), finished.end(),
            [](const Finished& a, const Finished& b) { return a.lastUsed < b.lastUsed; });
  const std::size_t drop = finished.size() - kMaxFinishedUploads * 3 / 4;
  for (std::size_t i = 0; i < drop; ++i) {
    prune(finished[i].id, [&](Upload& u) {
      u.mu.assertHeld();  // prune holds it while it judges the record
      return isFinal(u.status) && u.lastUsed == finished[i].lastUsed;
    });
  }
}

bool keepReceiveFolder(ReceiveContext& app, const std::string& dir) {
  if (auto st = platform::fileStatus(dir, true); st && st->kind == platform::FileKind::Folder) return true;
  std::lock_guard lock(app.uploads.receiveFolderLock());
  if (auto st = platform::fileStatus(dir, true); st && st->kind == platform::FileKind::Folder) return true;
  if (Status made = fspath::mkdirAll(dir); !made.ok()) {
    app.console.line("Could not create receive folder: " + made.error());
    return false;
  }
  app.console.line("The receive folder was missing and has been created again: " + dir);
  return true;
}

bool hashPartialTo(Upload& u, const HashTarget& target, char* buf, std::size_t n) {
  RunningHash& h = u.hash;
  bool same = h.at >= 0 && h.partGen == target.partGen && h.receiveDir == target.receiveDir;
  if (same && h.at == target.upTo) return true;
  // Bytes before the state's position are only ever changed by emptying the file (a new
  // partGen) or by a chunk cut back to its start (which puts the state back), so a state
  // behind the target goes on from where it stands.
  std::int64_t from = same && h.at < target.upTo ? h.at : 0;
  if (from == 0) h.state.reset();
  h.at = -1;
  h.partGen = target.partGen;
  h.receiveDir = target.receiveDir;
  if (target.upTo > from) {
    auto file = target.place.folder.openForRead(target.place.partName);
    if (!file) return false;
    std::int64_t at = from;
    while (at < target.upTo) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), target.upTo - at));
      auto got = file.readAt(buf, want, at);
      if (!got || *got == 0) return false;  // unreadable, or shorter than the caller saw it
      h.state.update(buf, *got);
      at += static_cast<std::int64_t>(*got);
    }
  }
  h.at = target.upTo;
  return true;
}

}  // namespace vq
