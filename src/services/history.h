#pragma once
// What this PC has received: every finished file and every accepted text, newest first,
// at most 200 after an addition, kept in "history.json" beside the settings file.
//
// Alone, the history rewrites its file whole at every change. The program gives it the journal
// (services/journal.h): a change is then a line there, and the file is written whole only now
// and then (compact), at start-up, and when it is missing or was written by someone else (so it
// is there, and ours, from the first entry on). A file's entry is recorded before the file takes
// its name, in the same record as the file's receipt (arriving), so one flush makes both
// durable; it counts once the move is known to have happened.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "http/message.h"
#include "services/journal.h"

namespace vq {

struct HistoryEntry {
  std::string Kind;       // "file" or "text"
  std::string Name;       // a file's receive path; "" for a text (still written)
  std::int64_t Size = 0;  // omitted when 0
  std::string Text;       // omitted when empty
  std::string From;
  json::Time At;
  bool Verified = false;  // a file whose sender gave its digest and the file matched; omitted when false
  std::string Sha256{};   // a file's lowercase hex SHA-256; omitted when empty (texts)
};

inline constexpr std::size_t kHistoryCap = 200;

json::Value toJson(const HistoryEntry& e);
// The history file: the list as an indented JSON array, no line feed at the end.
std::string historyFileText(const std::vector<HistoryEntry>& list);

// A file about to take its name, as the journal holds it: its history entry under the keys a
// receipt gives them ("path", "size", "from", "at", "verified", "sha256"), where it lies
// ("folder": the receive folder; "moving": the partial file it is moved from, in the folder of
// "path") and what the caller adds (a receipt's "key", "id", "name").
json::Value fileRecord(const HistoryEntry& e, const std::string& folder, const std::string& moving);
// The history entry of such a record.
HistoryEntry entryOfFileRecord(const json::Value& r);
// Whether the move of such a record happened, as the disk shows it: the partial file is gone and
// the final file is there with its size.
bool fileRecordMoved(const json::Value& r);

class History {
 public:
  explicit History(std::string path) : historyPath(std::move(path)) {}
  History(std::string path, Journal& journal) : historyPath(std::move(path)), journal_(&journal) {}

  // Reads the file once at start-up (with the journal: and the records the journal read); a
  // missing or damaged file gives an empty list.
  void loadHistory();
  // Puts the entry first, keeps 200, and saves the change. Failures to save are silent: the
  // entry stays in the list for this run. A file gives its digest, and whether the sender's
  // digest of it was checked.
  void addHistory(std::string kind, std::string name, std::int64_t size, std::string text, std::string from,
                  json::Time at, bool verified = false, std::string sha256 = {});
  std::vector<HistoryEntry> list() const;
  // Adds the entry unless one of the same kind, name, size and time is in the list: for a file
  // whose entry a kill may have kept from being written.
  void addHistoryOnce(const HistoryEntry& e);
  // Empties the list and deletes the file.
  void clear();

  // With the journal: queues the record of a file about to take its name (fileRecord, with
  // extra's members) and gives its number, for the caller to await before the move. Alone: 0.
  // The caller may hold a lock of its own (receipts) around it.
  Journal::Seq arriving(const HistoryEntry& e, const std::string& folder, const std::string& moving,
                        const json::Value& extra);
  // The file of record seq took its name: its entry goes first. durable: the record is on the
  // disk (awaited); otherwise, or when the file was written whole since the record, the entry is
  // saved as a change of its own.
  void arrived(const HistoryEntry& e, Journal::Seq seq, bool durable);
  // The file of record seq did not take its name.
  void notArrived(Journal::Seq seq);

  // Writes the file whole from the list (a base in the journal first). False when it could not.
  bool compact();
  // At start-up, after loadHistory: writes the file whole when the journal changed it.
  void compactAtStart();
  // The base the journal's header names for the file: null when the file is not ours.
  json::Value base() const;
  // Whether the file on the disk at load was written by someone else.
  bool foreignAtLoad() const;

 private:
  enum class FileState { Missing, Ours, Foreign };
  struct Arriving {
    bool crossed = false;  // the file was written whole since the record: its entry is not in it
  };
  void addLocked(HistoryEntry e) REQUIRES(historyLock);
  // Alone: the whole list written to the file.
  void saveWholeLocked() REQUIRES(historyLock);
  // Saves a change with the journal: a record of its own (awaited after the lock is let go), or
  // the file whole when it is missing or not ours. Gives what to await.
  struct Save {
    Journal::Seq seq = 0;
    bool whole = false;
  };
  Save journalChange(json::Value record) REQUIRES(historyLock);
  void finish(Save save) EXCLUDES(historyLock);

  const std::string historyPath;
  Journal* const journal_ = nullptr;
  // Always the innermost lock but for the journal's: nothing else is taken while it is held.
  mutable Mutex historyLock;
  std::vector<HistoryEntry> historyList GUARDED_BY(historyLock);
  FileState fileState_ GUARDED_BY(historyLock) = FileState::Missing;
  bool foreignAtLoad_ GUARDED_BY(historyLock) = false;
  // The base of the file as last written: the record it covers and the file's digest.
  Journal::Seq baseThrough_ GUARDED_BY(historyLock) = 0;
  std::string baseDigest_ GUARDED_BY(historyLock);
  bool compacting_ GUARDED_BY(historyLock) = false;
  // The seq the base being written holds the journal through, while compacting_.
  Journal::Seq compactThrough_ GUARDED_BY(historyLock) = 0;
  std::map<Journal::Seq, Arriving> arriving_ GUARDED_BY(historyLock);
  // Serialises writing the file whole; taken before historyLock.
  std::mutex compactMu_;
};

void handleHistory(History& history, http::Request& req, http::Response& resp);
void handleHistoryClear(History& history, http::Request& req, http::Response& resp);

}  // namespace vq
