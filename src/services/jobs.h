#pragma once
// Jobs: what one pick sends between this PC and another device (a folder, a drop of several
// items, a multiple pick of files), approved once as a whole. A job is its files' paths and
// sizes, the device on the other side, and one status that every file follows: waiting for
// approval, approved, or over (rejected, expired, cancelled, done). How each file travels is not
// the job's business: the receiving side moves each by its upload (its id is the file's id
// here); a side that sends files to a device would move them its own way and keep its jobs in a
// table of its own of this kind, the other device approving.
//
// A job of 10,000 files is 10,000 small entries (path, size, id, state), not 10,000 transfers:
// those are made when each file's bytes begin to travel, and go when it has arrived.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/held_places.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "services/transfer_status.h"

namespace vq {

enum class JobFileState : std::uint8_t {
  Waiting,  // follows its job: not yet there
  Done,     // arrived
};

struct JobFile {
  std::string relPath;  // where it goes (or comes from): "/"-separated
  std::int64_t size = 0;
  std::uint64_t id = 0;  // the file's transfer id, 16 hex digits read as a number
  JobFileState state = JobFileState::Waiting;
  bool executable = false;  // a program file: the approval row counts them
};

// The device on the other side of a job, as its requests identify it.
struct JobPeer {
  std::string key;   // its sender key: never sent to a client
  std::string name;  // as shown
  std::string ip;    // the address it sent from
};

// The bounds of what the jobs of one address, and of all, may hold (held_places.h).
struct JobBounds {
  PlaceBounds unfinished;  // jobs waiting or approved
  PlaceBounds waiting;     // jobs waiting for approval
  PlaceBounds files;       // files not yet done in unfinished jobs
};

// A job as the table hands it out: a copy, files left out unless asked for.
struct JobView {
  std::string id, key, name;
  JobPeer peer;
  TransferStatus status = TransferStatus::Pending;
  json::Time created;
  std::chrono::steady_clock::time_point createdSteady;
  std::size_t count = 0;  // files
  std::size_t done = 0;
  std::int64_t bytes = 0;  // all the files' sizes
  std::int64_t held = 0;   // bytes of its files already here when it started
  std::size_t programs = 0;
};

// A file of a job, as the routes of its transfer need it.
struct JobFileView {
  std::string jobId, jobKey;
  JobPeer peer;
  TransferStatus status = TransferStatus::Pending;  // its job's
  JobFileState state = JobFileState::Waiting;
  std::string relPath;
  std::int64_t size = 0;
  bool executable = false;
};

class JobTable {
 public:
  explicit JobTable(JobBounds bounds);

  // What a start asks for: a job of these files from this peer, with the status it gets when it
  // is new (pending or approved; done when every file is done already).
  struct Spec {
    std::string id, key, name;
    JobPeer peer;
    bool loopback = false;  // the peer is this PC
    std::vector<JobFile> files;
    TransferStatus status = TransferStatus::Pending;
    json::Time created;
    std::chrono::steady_clock::time_point now;
    std::int64_t held = 0;
  };
  enum class Started { New, Existing, Differs, TooManyJobs, TooManyWaiting, TooManyFiles };
  struct StartResult {
    Started how = Started::New;
    TransferStatus status = TransferStatus::Pending;
  };
  // A job of that id that is waiting or approved is answered as it is (Existing), when it has
  // the same files (Differs when not); otherwise (none, or one that is over) the job is made
  // anew, when the peer's bounds leave room for it.
  StartResult start(Spec spec) EXCLUDES(mu_);

  std::optional<JobView> find(const std::string& id) const EXCLUDES(mu_);
  // The file of this transfer id in a job that waits or is approved (its job's last use is
  // now); nullopt when it is in none.
  std::optional<JobFileView> fileOf(std::uint64_t fileId, std::chrono::steady_clock::time_point now) EXCLUDES(mu_);
  // The file arrived. When it was the job's last, the job is done.
  void fileDone(const std::string& jobId, std::uint64_t fileId, std::chrono::steady_clock::time_point now)
      EXCLUDES(mu_);

  // Moves a waiting job on: to approved (the peer it came from is given), rejected or expired
  // (its files are given, to clean up after). nullopt when the job is not waiting.
  std::optional<JobPeer> approve(const std::string& id, std::chrono::steady_clock::time_point now) EXCLUDES(mu_);
  std::optional<std::vector<JobFile>> reject(const std::string& id, std::chrono::steady_clock::time_point now)
      EXCLUDES(mu_);
  // Cancels a job whatever its status: its files not yet done are given. nullopt when unknown.
  std::optional<std::vector<JobFile>> cancel(const std::string& id, std::chrono::steady_clock::time_point now)
      EXCLUDES(mu_);
  // The jobs waiting for approval from this peer key at this address.
  std::vector<std::string> waitingFrom(const std::string& key, const std::string& ip) const EXCLUDES(mu_);
  // Every waiting job, oldest first.
  std::vector<JobView> waiting() const EXCLUDES(mu_);
  // Files from..from+limit of a job, and how many it has; nullopt when unknown.
  struct Page {
    std::vector<JobFile> files;
    std::size_t total = 0;
  };
  std::optional<Page> files(const std::string& id, std::size_t from, std::size_t limit) const EXCLUDES(mu_);

  // Expires jobs waiting for more than maxAge at now, forgets approved jobs idle for more than
  // idleAge (their files' bytes stay on the disk for a later start), and jobs over for more than
  // finishedAge (or past the bound of such jobs).
  void sweep(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration maxAge,
             std::chrono::steady_clock::duration idleAge, std::chrono::steady_clock::duration finishedAge)
      EXCLUDES(mu_);

  // The transfers of a job's files that are open (made and not yet over), in the order they
  // were opened: opening one past `max` gives the oldest, to be closed by the caller if idle.
  std::optional<std::uint64_t> opened(const std::string& jobId, std::uint64_t fileId, std::size_t max) EXCLUDES(mu_);
  void closed(const std::string& jobId, std::uint64_t fileId) EXCLUDES(mu_);

 private:
  struct Job {
    std::string id, key, name;
    JobPeer peer;
    bool loopback = false;
    TransferStatus status = TransferStatus::Pending;
    json::Time created;
    std::chrono::steady_clock::time_point createdSteady, lastUsed;
    std::vector<JobFile> files;
    std::size_t count = 0, done = 0, programs = 0;
    std::int64_t bytes = 0, held = 0;
    // The places it holds under its peer's bounds (at peer.ip).
    bool holdsUnfinished = false, holdsWaiting = false;
    std::size_t filesHeld = 0;
    std::deque<std::uint64_t> open;
  };
  JobView viewOf(const Job& j) const REQUIRES(mu_);
  // Gives back the places the job holds beyond what status still needs, and sets it; a job over
  // lets go of its files too.
  void settle(Job& j, TransferStatus status, std::chrono::steady_clock::time_point now) REQUIRES(mu_);
  void unindex(Job& j) REQUIRES(mu_);
  void erase(std::map<std::string, std::shared_ptr<Job>>::iterator it) REQUIRES(mu_);

  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<Job>> jobs_ GUARDED_BY(mu_);
  // A file's transfer id to its job and its place in the job's files, for jobs waiting or approved.
  std::unordered_map<std::uint64_t, std::pair<Job*, std::uint32_t>> byFile_ GUARDED_BY(mu_);
  HeldPlaces unfinished_ GUARDED_BY(mu_);
  HeldPlaces waiting_ GUARDED_BY(mu_);
  HeldPlaces files_ GUARDED_BY(mu_);
};

// The id of a file as the job table keeps it: 16 lower-case hex digits read as a number;
// nullopt for any other text.
std::optional<std::uint64_t> jobFileId(std::string_view hex);
// And back.
std::string jobFileIdText(std::uint64_t id);

}  // namespace vq
