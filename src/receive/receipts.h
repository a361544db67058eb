#pragma once
// Which job finished as which file. A sender names each job (a file the user picked, or a folder
// or a pick of many files, once) with an Idempotency-Key; when the reply to a file's finish is
// lost, its retried start or finish carries the same key and is answered as that finish was,
// from the receipt, instead of making a second copy. Receipts live in "receipts.json" beside the
// history, so a receiver that restarted between the finish and the retry still knows.
//
// Alone, the receipts rewrite their file whole at every change. The program gives them the
// history and its journal (services/journal.h): a file about to take its name is then one record
// there, its receipt and its history entry together, flushed with the others that finish at the
// same time, and the file is written whole only now and then, at start-up, and when it is missing
// or was written by someone else.
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "services/history.h"
#include "services/journal.h"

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
  // A file of a job of many files (a folder): kept under a bound of its own.
  bool job = false;
  // Never saved: the receipt was found moved at start-up, so the last run may have been killed
  // before the file's history entry; the retry it answers looks whether the entry is there.
  bool unsure = false;
};

// At most this many receipts of files sent alone are kept, the newest; a retry comes seconds or
// minutes after its lost reply, and 1,000 files cover far more than one sitting of a sender.
inline constexpr std::size_t kReceiptCap = 1000;
// And this many of files of jobs: a folder resumed after a restart of this program is answered
// file by file from them, so they hold two jobs of the most files one may have (10,000).
inline constexpr std::size_t kJobReceiptCap = 20000;
// Receipts older than this are dropped: a sender's job does not stay open for longer.
inline constexpr std::chrono::hours kReceiptMaxAge{24 * 30};
// The journal is folded into the history and receipts files once it holds this much more than
// they do: a write of them costs at most about what the journal took since the last one.
inline constexpr std::int64_t kJournalSlack = 1 << 20;

// What a finish answers (507) when the receipt it promises cannot be saved.
inline constexpr const char* kReceiptNotSaved = "could not save the receipt of this file on the receiving PC";

json::Value toJson(const Receipt& r);

// A file about to take its name, as recorded: the record's number in the journal (0 alone) and
// whether it is on the disk.
struct Arrival {
  Journal::Seq seq = 0;
  bool durable = false;
};

class Receipts {
 public:
  explicit Receipts(std::string path) : path_(std::move(path)) {}
  Receipts(std::string path, History& history, Journal& journal)
      : path_(std::move(path)), history_(&history), journal_(&journal) {}

  // Reads the file once at start-up, before the server runs (with the journal: after the
  // journal and the history were read). A receipt saved before a move that a kill may have cut
  // is kept when the move happened (the partial file is gone, the final file is there with its
  // size) and dropped otherwise; old receipts are dropped. Alone, the file is saved again when
  // anything was dropped.
  void load();

  // The receipt of this key and upload id whose file is still there with its size; nullopt
  // when there is none, or its file is gone (the job is then taken as a new one).
  std::optional<Receipt> find(const std::string& key, const std::string& id) const;

  // Saves what a file about to take its name r.path leaves (r.moving names the partial file):
  // with a key, its receipt, replacing one of the same key and id; with the journal, also its
  // history entry, in the same record. When the receipt cannot be saved it is not kept either,
  // and the reason is given: the file must then not be moved. A file without a key is never
  // refused: its history entry is saved again when it arrives (History::arrived).
  StatusOr<Arrival> beforeMove(Receipt r);
  // The move happened: the receipt stands. Kept in memory; the file learns it with the next
  // save, and load() finds it out by itself meanwhile.
  void moved(const std::string& key, const std::string& id);
  // The move failed: the receipt goes again.
  void forget(const std::string& key, const std::string& id);
  // The history entry of a receipt found moved at start-up is known to be there now.
  void sure(const std::string& key, const std::string& id);

  std::vector<Receipt> list() const;

  // With the journal: at start-up, after load (and the history's compactAtStart), writes the
  // file whole when the journal changed it, and starts the journal anew naming both files.
  void compactAtStart();
  // With the journal: writes what waits in it without a flush of its own (the moves seen done)
  // and, once it holds kJournalSlack more than the two files, writes both whole and starts it
  // anew with what came since. The expiry sweep calls it.
  void compactIfDue();
  // Writes the file whole (a base in the journal first). False when it could not.
  bool compact();

 private:
  enum class FileState { Missing, Ours, Foreign };
  using Ref = std::shared_ptr<const Receipt>;
  using Order = std::list<Ref>;  // newest first
  struct Place {
    bool job = false;
    Order::iterator at;
  };

  Order& orderOf(bool job) REQUIRES(mu_) { return job ? jobOrder_ : singleOrder_; }
  // Puts the receipt first among those of its kind, replacing one of the same key and id.
  void upsert(Receipt r) REQUIRES(mu_);
  void erase(const std::string& key, const std::string& id) REQUIRES(mu_);
  // Changes the receipt of key and id in place.
  template <class F>
  void change(const std::string& key, const std::string& id, F f) REQUIRES(mu_);
  // Drops the receipts past the age, then the oldest past each bound.
  void prune(std::chrono::system_clock::time_point now) REQUIRES(mu_);
  // Every receipt, newest first.
  std::vector<Ref> snapshot() const REQUIRES(mu_);
  Status saveWhole() REQUIRES(mu_);
  void loadFile(const std::optional<std::string>& text, bool& changed) REQUIRES(mu_);

  const std::string path_;
  History* const history_ = nullptr;
  Journal* const journal_ = nullptr;
  // Order: mu_, then the history's lock (arriving), then the journal's. A record's mu may be held
  // around it.
  mutable Mutex mu_;
  Order singleOrder_ GUARDED_BY(mu_);
  Order jobOrder_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Place> index_ GUARDED_BY(mu_);  // key "\n" id
  FileState fileState_ GUARDED_BY(mu_) = FileState::Missing;
  Journal::Seq baseThrough_ GUARDED_BY(mu_) = 0;
  std::string baseDigest_ GUARDED_BY(mu_);
  std::int64_t fileBytes_ GUARDED_BY(mu_) = 0;
  bool compacting_ GUARDED_BY(mu_) = false;
  // Serialises writing the file whole; taken before mu_.
  std::mutex compactMu_;
};

}  // namespace vq
