#pragma once
// Which job finished as which file. A sender names each job (one file the user picked, once)
// with an Idempotency-Key; when the reply to its finish is lost, its retried start or finish
// carries the same key and is answered as that finish was, from the receipt, instead of
// making a second copy. Receipts live in "receipts.json" beside the history, so a receiver
// that restarted between the finish and the retry still knows.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/status.h"
#include "base/thread_annotations.h"

namespace vq {

struct Receipt {
  std::string key;     // the job's Idempotency-Key
  std::string id;      // the upload id
  std::string folder;  // the receive folder the file went into
  std::string path;    // receive path of the final file ("/"-separated, relative to folder)
  std::string name;    // last element of path, as the finish reply gave it
  std::int64_t size = 0;
  std::string sha256;     // lowercase hex
  json::Time at;          // also the time of the file's history entry
  std::string from;       // the sender's name, and
  bool verified = false;  // whether the file's digest was checked: the rest of the history entry
  // Saved before the partial file is moved to path, so that a receiver killed between the move
  // and its reply still knows the job. Until the move is known to have happened the receipt
  // also names the partial file it was made from (in the same folder as path).
  std::string moving;
  // Never saved: the receipt was found moved at start-up, so the last run may have been killed
  // before the file's history entry; the retry it answers looks whether the entry is there.
  bool unsure = false;
};

// At most this many receipts are kept, the newest; a retry comes seconds or minutes after its
// lost reply, and 1,000 files cover far more than one sitting of a sender.
inline constexpr std::size_t kReceiptCap = 1000;
// Receipts older than this are dropped: a sender's job does not stay open for longer.
inline constexpr std::chrono::hours kReceiptMaxAge{24 * 30};

// What a finish answers (507) when the receipt it promises cannot be saved.
inline constexpr const char* kReceiptNotSaved = "could not save the receipt of this file on the receiving PC";

json::Value toJson(const Receipt& r);

class Receipts {
 public:
  explicit Receipts(std::string path) : path_(std::move(path)) {}

  // Reads the file once at start-up, before the server runs. A receipt saved before a move
  // that a kill may have cut is kept when the move happened (the partial file is gone, the
  // final file is there with its size) and dropped otherwise; old receipts are dropped. The
  // file is saved again when anything was dropped.
  void load();

  // The receipt of this key and upload id whose file is still there with its size; nullopt
  // when there is none, or its file is gone (the job is then taken as a new one).
  std::optional<Receipt> find(const std::string& key, const std::string& id) const;

  // Saves a receipt just before its file is moved to r.path (r.moving names the partial file),
  // replacing one of the same key and id. When the file cannot be saved the receipt is not kept
  // either, and the reason is given: the file must then not be moved.
  Status beforeMove(Receipt r);
  // The move happened: the receipt stands. Kept in memory; the file learns it with the next
  // save, and load() finds it out by itself meanwhile.
  void moved(const std::string& key, const std::string& id);
  // The move failed: the receipt goes again.
  void forget(const std::string& key, const std::string& id);
  // The history entry of a receipt found moved at start-up is known to be there now.
  void sure(const std::string& key, const std::string& id);

  std::vector<Receipt> list() const;

 private:
  void prune(std::chrono::system_clock::time_point now) REQUIRES(mu_);
  Status save() REQUIRES(mu_);

  const std::string path_;
  // Innermost: nothing else is taken while it is held. A record's mu may be held around it.
  mutable Mutex mu_;
  std::vector<Receipt> list_ GUARDED_BY(mu_);  // newest first
};

}  // namespace vq
