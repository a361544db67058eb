#pragma once
// What this PC has received: every finished file and every accepted text, newest first,
// at most 200 after an addition, kept in "history.json" beside the settings file.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "http/message.h"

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

class History {
 public:
  explicit History(std::string path) : historyPath(std::move(path)) {}

  // Reads the file once at start-up; a missing or damaged file gives an empty list.
  void loadHistory();
  // Puts the entry first, keeps 200, and rewrites the whole file. Failures to save are
  // silent: the entry stays in the list for this run. A file gives its digest, and whether the
  // sender's digest of it was checked.
  void addHistory(std::string kind, std::string name, std::int64_t size, std::string text, std::string from,
                  json::Time at, bool verified = false, std::string sha256 = {});
  std::vector<HistoryEntry> list() const;
  // Adds the entry unless one of the same kind, name, size and time is in the list: for a file
  // whose entry a kill may have kept from being written.
  void addHistoryOnce(const HistoryEntry& e);
  // Empties the list and deletes the file.
  void clear();

 private:
  void addLocked(HistoryEntry e) REQUIRES(historyLock);

  const std::string historyPath;
  // Always the innermost lock: nothing else is taken while it is held.
  mutable Mutex historyLock;
  std::vector<HistoryEntry> historyList GUARDED_BY(historyLock);
};

void handleHistory(History& history, http::Request& req, http::Response& resp);
void handleHistoryClear(History& history, http::Request& req, http::Response& resp);

}  // namespace vq
