#pragma once
// Resumable chunked uploads: the record of each upload, the table of them, and the helpers
// the approval queue shares with the five upload routes.
//
// Progress lives on disk: the partial file's size is the number of bytes received, so a
// sender that lost track, or a receiver that restarted, resumes from the truth on disk.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "platform/beneath.h"
#include "receive/chunk_writer.h"
#include "receive/folder_flush.h"
#include "receive/sender_bounds.h"
#include "receive/write_window.h"
#include "services/jobs.h"
#include "services/transfer_status.h"

namespace vq {

struct ReceiveContext;

// Seconds an upload may wait for approval; announced to senders by start.
inline constexpr int kApprovalTimeoutSec = 120;

// The record of a finished, cancelled, rejected or expired upload is forgotten this long after its
// last use: its sender's page learns the outcome from the finish reply or within the two minutes
// it polls the status. A start after that makes a new record, as a start after such an outcome
// resets the record anyway, and a retried start or finish of a finished job is answered from
// its receipt.
inline constexpr std::chrono::minutes kFinishedUploadKept{10};
// At most this many such records are kept however recent: a device that starts and cancels (or
// finishes empty files) without end makes one per request.
inline constexpr std::size_t kMaxFinishedUploads = 1024;
// An approved upload nobody has started, sent a chunk to or finished for this long is forgotten:
// a paused or abandoned transfer. Its partial file stays (an empty one is removed), and a start
// of the same file finds it again and goes on from its bytes, as after a restart of this
// program, approval included. An hour covers a phone put away over lunch.
inline constexpr std::chrono::hours kIdleUploadKept{1};

inline bool isFinal(TransferStatus status) {
  return status == TransferStatus::Done || status == TransferStatus::Rejected || status == TransferStatus::Cancelled ||
         status == TransferStatus::Expired;
}

// The SHA-256 of the first `at` bytes of an upload's partial file, carried along as chunks are
// written, so the digest of a whole file is known the moment its last chunk is in and a finish
// reads nothing back. Guarded by the record's writeMu.
struct RunningHash {
  platform::Sha256 state;
  std::int64_t at = -1;  // bytes hashed; -1 when not known
  // Which partial file the state belongs to: the record's partGen and the receive folder when
  // it was built. Anything else is hashed again from the disk before it is used.
  std::uint64_t partGen = 0;
  std::string receiveDir;
};

// One upload. Every field is read and written with mu held, except hash and window (writeMu).
struct Upload {
  std::string relPath GUARDED_BY(mu);  // receive path: "/"-separated, relative to the receive folder
  std::int64_t size GUARDED_BY(mu) = 0;
  TransferStatus status GUARDED_BY(mu) = TransferStatus::Pending;
  std::string senderName GUARDED_BY(mu);
  std::string senderIP GUARDED_BY(mu);
  std::string senderKey GUARDED_BY(mu);  // never sent to a client
  bool executable GUARDED_BY(mu) = false;
  json::Time created GUARDED_BY(mu);  // when a start last created or reset the record, for display
  std::chrono::steady_clock::time_point createdSteady GUARDED_BY(mu);  // the same instant, for ages and order
  std::string finalName GUARDED_BY(mu);  // last element of the finished file's path; empty until done
  std::string sha256 GUARDED_BY(mu);     // lowercase hex SHA-256 of the finished file; empty until done
  // Counts the changes of the partial file that are not a chunk's (emptied, removed, made
  // again), so a running hash of an earlier partial file is never taken for this one.
  std::uint64_t partGen GUARDED_BY(mu) = 0;
  // The last start, chunk or change of status: how long the upload has been idle.
  std::chrono::steady_clock::time_point lastUsed GUARDED_BY(mu);
  // The places the record takes under its sender's bounds, and the address they count for.
  // Changed with the table's mutex held as well.
  std::string heldBy GUARDED_BY(mu);
  bool holdsUnfinished GUARDED_BY(mu) = false;
  bool holdsWaiting GUARDED_BY(mu) = false;
  // Taken out of the table: whoever still holds it treats it as gone.
  bool removed GUARDED_BY(mu) = false;
  // The job it is a file of, and the job's key, under which its receipt is kept; empty for a
  // file sent alone. Such a record holds no places of its own (its job holds them), follows its
  // job's approval, and goes once its file has arrived.
  std::string job GUARDED_BY(mu);
  std::string jobKey GUARDED_BY(mu);

  Mutex mu;
  // Held by a chunk for the whole copy of its body, so chunks of one upload are written one
  // after another. Readers of the record take only mu, which a chunk holds just for its
  // checks, so a sender that stalls mid-body holds up no status query, list or approval.
  // Order: writeMu, then mu.
  Mutex writeMu ACQUIRED_BEFORE(mu);
  RunningHash hash GUARDED_BY(writeMu);
  // The writeback of the partial file's recent chunks. The chunk's writer thread reports its
  // writes here while the chunk holds writeMu for it.
  WriteWindow window GUARDED_BY(writeMu);
};

// Upload id to record, and the places the records take per sending address. The mutex guards
// the map and the places, never a record; records are shared with the handlers working on them.
// Lock order: a record's mu, then the table's mutex; the table's mutex is never held while a
// record's lock is waited for.
class UploadTable {
 public:
  // The record, or nullptr. Takes and releases the table's mutex; does not lock the record.
  std::shared_ptr<Upload> getUpload(const std::string& id) const;
  // The ids of all uploads, copied under the table's mutex.
  std::vector<std::string> ids() const;

  struct Found {
    std::shared_ptr<Upload> record;
    std::unique_lock<Mutex> writeLock;  // the record's writeMu, when asked for
    std::unique_lock<Mutex> lock;       // the record's mu, held
    bool created = false;
  };
  // Looks the id up and inserts a new record when there is none; gives the record with its mu
  // taken after the table's mutex is released (with withWriteLock, its writeMu first, as the
  // lock order asks). A new record is locked before other requests can see it, so they find
  // it only once the caller has filled it in.
  // A record taken out of the table meanwhile is looked up again.
  Found findOrCreate(const std::string& id, bool withWriteLock = false);

  enum class Admission { Admitted, TooManyUnfinished, TooManyWaiting };
  // Takes the places a record that holds none (new, or in a final status) needs to become
  // `status` for the address host, when its bounds leave room; otherwise takes nothing and says
  // which bound was met. The caller holds u.mu and sets the status next.
  Admission admit(Upload& u, const std::string& host, bool loopback, TransferStatus status) REQUIRES(u.mu)
      EXCLUDES(mu_);
  // Sets u.status and u.lastUsed, giving back the places the new status no longer needs (an
  // approval that fails puts its upload back to waiting, and it takes its place again). The
  // caller holds u.mu.
  void setStatus(Upload& u, TransferStatus status, std::chrono::steady_clock::time_point now) REQUIRES(u.mu)
      EXCLUDES(mu_);
  // Takes the record out of the table and gives its places back. The caller holds u.mu.
  void remove(const std::string& id, Upload& u) REQUIRES(u.mu) EXCLUDES(mu_);
  // Makes a new record (its status set by the caller next) a file of job, holding no places.
  void adoptForJob(Upload& u, std::string job, std::string jobKey) REQUIRES(u.mu) EXCLUDES(mu_);
  // Records in a final status (neither pending nor approved).
  std::size_t finishedCount() const EXCLUDES(mu_);
  // Held by whoever prunes the table, so only one does at a time.
  std::mutex& pruneLock() { return prune_; }
  // Held while a missing receive folder is made again, so it is made and told once.
  std::mutex& receiveFolderLock() { return receiveFolder_; }

  // A chunk body that brings no byte for this long fails; tests shorten it.
  std::chrono::milliseconds chunkIdleLimit() const { return std::chrono::milliseconds(idleMs_.load()); }
  void setChunkIdleLimit(std::chrono::milliseconds d) { idleMs_ = d.count(); }
  // A chunk body that brings no byte for this long hands its writer back (kRingPatience); tests
  // shorten it.
  std::chrono::milliseconds ringPatience() const { return std::chrono::milliseconds(ringPatienceMs_.load()); }
  void setRingPatience(std::chrono::milliseconds d) { ringPatienceMs_ = d.count(); }
  // How far each upload's writeback runs behind its writes; tests make it small.
  WriteWindowLimits writeWindowLimits() const { return {windowStep_.load(), windowLimit_.load()}; }
  void setWriteWindowLimits(WriteWindowLimits l) {
    windowStep_ = l.step;
    windowLimit_ = l.limit;
  }

  // Serialises the plain-rename fallback of finishing on file systems that cannot move
  // without replacing.
  std::mutex& fallbackMoveLock() { return fallbackMove_; }

  // The threads and buffers that write chunk bodies behind the network, and their bound.
  WriterPool& writers() { return writers_; }

  // The jobs whose files the records of this table receive.
  JobTable& jobs() { return jobs_; }
  // The flushes of the folders finished files are moved into.
  FolderFlushes& flushes() { return flushes_; }

 private:
  void place(Upload& u, bool unfinished, bool waiting) REQUIRES(mu_, u.mu);

  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<Upload>> uploadTable GUARDED_BY(mu_);
  HeldPlaces unfinished_ GUARDED_BY(mu_) = HeldPlaces(kUnfinishedBounds);
  HeldPlaces waiting_ GUARDED_BY(mu_) = HeldPlaces(kWaitingUploadBounds);
  std::size_t jobRecords_ GUARDED_BY(mu_) = 0;  // records of job files in the table
  std::mutex prune_;
  std::mutex receiveFolder_;
  std::mutex fallbackMove_;
  std::atomic<std::int64_t> idleMs_{60000};
  std::atomic<std::int64_t> ringPatienceMs_{kRingPatience.count()};
  WriterPool writers_;
  std::atomic<std::int64_t> windowStep_{WriteWindowLimits{}.step};
  std::atomic<std::int64_t> windowLimit_{WriteWindowLimits{}.limit};
  JobTable jobs_{kJobBounds};
  FolderFlushes flushes_;
};

// First 16 hex digits of SHA-256("senderKey|relPath|size").
std::string uploadID(const std::string& senderKey, const std::string& relPath, std::int64_t size);

// Where an upload's files lie: the folder of its receive path, held open below the receive
// folder without following a link, and the names of the final and the partial file in it.
struct UploadPlace {
  platform::Folder folder;
  std::string finalName;
  std::string partName;  // fitted to the disk under the folder
};

// Opens the folder of relPath below the receive folder. Fails when the path is refused ("bad
// path"), or the folder is missing or reached only through a link (the system's reason). With
// made, missing folders are created and recorded there.
StatusOr<UploadPlace> openPlace(ReceiveContext& app, const std::string& relPath, const std::string& id,
                                platform::MadeFolders* made = nullptr);
// The same below a receive folder the caller has read already.
StatusOr<UploadPlace> openPlaceIn(const std::string& receiveDir, const std::string& relPath, const std::string& id,
                                  platform::MadeFolders* made = nullptr);

// Creates the folders and the empty partial file of an approved upload, or empties a partial
// file larger than the size; a smaller one is kept. The caller holds u.mu. On failure the
// folders it made are removed again; on success they are handed to made when given, so a
// caller that fails later can remove them.
Status preparePartial(ReceiveContext& app, Upload& u, const std::string& id, platform::MadeFolders* made = nullptr)
    REQUIRES(u.mu);

// Prints on this PC's console why a file being received could not be made or finished
// ("Could not receive a/b.jpg: could not create b.jpg.1f2e.part: no space left on device").
// The reply the sender and the page get is a fixed text ("could not create file"); the console
// is where the user learns the reason and can mend it.
void reportReceiveFailure(ReceiveContext& app, const std::string& relPath, const Status& why);

// Bytes already held: the partial file's size, at most size; 0 when there is none.
std::int64_t receivedBytes(ReceiveContext& app, const std::string& relPath, std::int64_t size, const std::string& id);
// The same for a record whose mu the caller holds.
std::int64_t receivedBytes(ReceiveContext& app, const Upload& u, const std::string& id) REQUIRES(u.mu);

// Deletes the partial file of an upload, if any; errors are ignored. The caller holds u.mu.
void removePartial(ReceiveContext& app, Upload& u, const std::string& id) REQUIRES(u.mu);

// Forgets the records no sender needs any more (see kFinishedUploadKept, kMaxFinishedUploads and
// kIdleUploadKept): the expiry sweep calls it, and so does a start that finds too many finished
// records. A record whose chunk is being written is left alone. Returns at once when another
// thread is pruning.
void pruneUploads(ReceiveContext& app, std::chrono::steady_clock::time_point now);

// A receive folder deleted while the program runs is made again, as start-up makes it, and the
// console says so; false when it is missing and cannot be made. Nothing is done when it exists.
bool keepReceiveFolder(ReceiveContext& app, const std::string& dir);

// What the running hash of an upload is to cover: its partial file in place, upTo bytes of it,
// and the partGen and receive folder the caller read under the record's mu.
struct HashTarget {
  const UploadPlace& place;
  std::int64_t upTo = 0;
  std::uint64_t partGen = 0;
  const std::string& receiveDir;
};

// Brings u.hash to upTo bytes of the partial file: kept where it already is, carried on from
// where it stands, or hashed again from the start of the file (after a restart, a resync, a
// cut-back, another partial file). False, and the hash unknown, when the file cannot be read
// that far. buf is a scratch buffer of n bytes. The caller holds u.writeMu.
bool hashPartialTo(Upload& u, const HashTarget& target, char* buf, std::size_t n) REQUIRES(u.writeMu);

}  // namespace vq
