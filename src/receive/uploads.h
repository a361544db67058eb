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

#include "base/status.h"
#include "base/json.h"
#include "platform/beneath.h"
#include "receive/transfer_status.h"

namespace vq {

struct ReceiveContext;

// Seconds an upload may wait for approval; announced to senders by start.
inline constexpr int kApprovalTimeoutSec = 120;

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

// One upload. Every field is read and written with mu held, except hash (writeMu).
struct upload {
  std::string relPath;  // receive path: "/"-separated, relative to the receive folder
  std::int64_t size = 0;
  TransferStatus status = TransferStatus::Pending;
  std::string senderName;
  std::string senderIP;
  std::string senderKey;  // never sent to a client
  bool executable = false;
  json::Time created;  // when a start last created or reset the record, for display
  std::chrono::steady_clock::time_point createdSteady;  // the same instant, for ages and order
  std::string finalName;  // last element of the finished file's path; empty until done
  std::string sha256;     // lowercase hex SHA-256 of the finished file; empty until done
  // Counts the changes of the partial file that are not a chunk's (emptied, removed, made
  // again), so a running hash of an earlier partial file is never taken for this one.
  std::uint64_t partGen = 0;

  std::mutex mu;
  // Held by a chunk for the whole copy of its body, so chunks of one upload are written one
  // after another. Readers of the record take only mu, which a chunk holds just for its
  // checks, so a sender that stalls mid-body holds up no status query, list or approval.
  // Order: writeMu, then mu.
  std::mutex writeMu;
  RunningHash hash;  // guarded by writeMu
};

// Upload id to record. The mutex guards the map only, never a record; records are shared
// with the handlers working on them and are never removed.
class UploadTable {
 public:
  // The record, or nullptr. Takes and releases the table's mutex; does not lock the record.
  std::shared_ptr<upload> getUpload(const std::string& id) const;
  // The ids of all uploads, copied under the table's mutex.
  std::vector<std::string> ids() const;

  struct Found {
    std::shared_ptr<upload> record;
    std::unique_lock<std::mutex> writeLock;  // the record's writeMu, when asked for
    std::unique_lock<std::mutex> lock;       // the record's mu, held
    bool created = false;
  };
  // Looks the id up and inserts a new record when there is none; gives the record with its mu
  // taken after the table's mutex is released (with withWriteLock, its writeMu first, as the
  // lock order asks). A new record is locked before other requests can see it, so they find
  // it only once the caller has filled it in.
  Found findOrCreate(const std::string& id, bool withWriteLock = false);

  // A chunk body that brings no byte for this long fails; tests shorten it.
  std::chrono::milliseconds chunkIdleLimit() const { return std::chrono::milliseconds(idleMs_.load()); }
  void setChunkIdleLimit(std::chrono::milliseconds d) { idleMs_ = d.count(); }

  // Serialises the plain-rename fallback of finishing on file systems that cannot move
  // without replacing.
  std::mutex& fallbackMoveLock() { return fallbackMove_; }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<upload>> uploadTable;
  std::mutex fallbackMove_;
  std::atomic<std::int64_t> idleMs_{60000};
};

// First 16 hex digits of SHA-256("senderKey|relPath|size").
std::string uploadID(const std::string& senderKey, const std::string& relPath, std::int64_t size);

// Where an upload's files lie: the folder of its receive path, held open below the receive
// folder without following a link, and the names of the final and the partial file in it.
struct UploadPlace {
  platform::Folder folder;
  std::string finalName;
  std::string partName;
};

// Opens the folder of relPath below the receive folder. nullopt when the path is refused, or
// the folder is missing or reached only through a link. With made, missing folders are
// created and recorded there.
std::optional<UploadPlace> openPlace(ReceiveContext& app, const std::string& relPath, const std::string& id,
                                     platform::MadeFolders* made = nullptr);
// The same below a receive folder the caller has read already.
std::optional<UploadPlace> openPlaceIn(const std::string& receiveDir, const std::string& relPath, const std::string& id,
                                       platform::MadeFolders* made = nullptr);

// Creates the folders and the empty partial file of an approved upload, or empties a partial
// file larger than the size; a smaller one is kept. The caller holds u.mu. On failure the
// folders it made are removed again; on success they are handed to made when given, so a
// caller that fails later can remove them.
Status preparePartial(ReceiveContext& app, upload& u, const std::string& id, platform::MadeFolders* made = nullptr);

// Bytes already held: the partial file's size, at most size; 0 when there is none.
std::int64_t receivedBytes(ReceiveContext& app, const std::string& relPath, std::int64_t size, const std::string& id);
// The same for a record whose mu the caller holds.
std::int64_t receivedBytes(ReceiveContext& app, const upload& u, const std::string& id);

// Deletes the partial file of an upload, if any; errors are ignored. The caller holds u.mu.
void removePartial(ReceiveContext& app, upload& u, const std::string& id);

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
bool hashPartialTo(upload& u, const HashTarget& target, char* buf, std::size_t n);

}  // namespace vq
