#include "services/history.h"

#include <set>

#include "http/front.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/fspath.h"

namespace vq {

json::Value toJson(const HistoryEntry& e) {
  json::Value v = json::Value::object();
  v["kind"] = e.Kind;
  v["name"] = e.Name;
  if (e.Size != 0) v["size"] = e.Size;
  if (!e.Text.empty()) v["text"] = e.Text;
  v["from"] = e.From;
  v["at"] = e.At.text;
  if (e.Verified) v["verified"] = true;
  if (!e.Sha256.empty()) v["sha256"] = e.Sha256;
  return v;
}

namespace {

constexpr auto kSlash = fspath::PathStyle::Slash;

// The file is read through the same bounds as a request body (each entry is an object of at most
// eight members: nine values); a full list must fit them.
static_assert(kHistoryCap * 9 + 1 <= json::Limits{}.values);

json::Value listJson(const std::vector<HistoryEntry>& list) {
  json::Value arr = json::Value::array();
  for (const auto& e : list) arr.push_back(toJson(e));
  return arr;
}

bool decodeEntry(const json::Value& item, HistoryEntry& e) {
  json::Field fields[] = {{"kind", &e.Kind}, {"name", &e.Name}, {"size", &e.Size},         {"text", &e.Text},
                          {"from", &e.From}, {"at", &e.At},     {"verified", &e.Verified}, {"sha256", &e.Sha256}};
  return item.is_object() && json::decodeRecord(item, fields);
}

json::Value entryRecord(const HistoryEntry& e) {
  json::Value v = toJson(e);
  v["t"] = "entry";
  return v;
}

json::Value refRecord(const char* t, Journal::Seq of) {
  json::Value v = json::Value::object();
  v["t"] = t;
  v["of"] = of;
  return v;
}

Journal::Seq seqOf(const json::Value& r) {
  auto it = r.find("seq");
  return it != r.end() && it->is_number_unsigned() ? it->get<Journal::Seq>() : 0;
}

}  // namespace

std::string historyFileText(const std::vector<HistoryEntry>& list) { return json::dumpIndented(listJson(list)); }

json::Value fileRecord(const HistoryEntry& e, const std::string& folder, const std::string& moving) {
  json::Value v = json::Value::object();
  v["t"] = "file";
  v["folder"] = folder;
  v["path"] = e.Name;
  v["size"] = e.Size;
  v["sha256"] = e.Sha256;
  v["at"] = e.At.text;
  v["from"] = e.From;
  if (e.Verified) v["verified"] = true;
  v["moving"] = moving;
  return v;
}

HistoryEntry entryOfFileRecord(const json::Value& r) {
  HistoryEntry e;
  e.Kind = "file";
  json::Field fields[] = {{"path", &e.Name}, {"size", &e.Size},         {"from", &e.From},
                          {"at", &e.At},     {"verified", &e.Verified}, {"sha256", &e.Sha256}};
  (void)json::decodeRecord(r, fields);
  return e;
}

bool fileRecordMoved(const json::Value& r) {
  std::string folder, path, moving;
  std::int64_t size = -1;
  json::Field fields[] = {{"folder", &folder}, {"path", &path}, {"moving", &moving}, {"size", &size}};
  if (!json::decodeRecord(r, fields) || folder.empty() || path.empty()) return false;
  auto opened = platform::openBelow(folder, fspath::dir(path, kSlash), nullptr);
  if (!opened.ok()) return false;
  auto have = opened->regularSize(fspath::base(path, kSlash));
  return have && *have == size && (moving.empty() || opened->isFree(moving));
}

void History::loadHistory() {
  // Read at start-up before anyone else can ask; the lock costs nothing then.
  LockGuard lock(historyLock);
  historyList.clear();
  arriving_.clear();
  auto text = fspath::readFile(historyPath);
  if (text) {
    auto v = json::parseFirst(*text);
    // Entries that do not decode are left out; the rest of the list still loads.
    if (v && v->is_array()) {
      for (const auto& item : *v) {
        HistoryEntry e;
        if (decodeEntry(item, e)) historyList.push_back(std::move(e));
      }
    }
  }
  if (!journal_) return;
  const std::string digest = baseDigest(text);
  const auto& records = journal_->records();
  auto base = baseOf(records, "history", digest);
  if (!base) {
    // Written by someone else since our last base: it stands as it is, and the next change
    // writes it whole, ours again.
    fileState_ = FileState::Foreign;
    foreignAtLoad_ = true;
    return;
  }
  fileState_ = text ? FileState::Ours : FileState::Missing;
  baseThrough_ = *base;
  baseDigest_ = digest;
  // What became of each file's record: moved or not (seen done or failed), or recorded again
  // for another name (the same upload and partial file, a later record).
  std::set<Journal::Seq> moved, voided;
  std::map<std::pair<std::string, std::string>, Journal::Seq> latest;
  std::set<Journal::Seq> applied;  // file records whose entry was added
  for (const auto& r : records) {
    const std::string t = r.value("t", "");
    if (t == "moved" || t == "void") {
      auto of = r.find("of");
      if (of != r.end() && of->is_number_unsigned()) (t == "moved" ? moved : voided).insert(of->get<Journal::Seq>());
    } else if (t == "file") {
      latest[{r.value("id", ""), r.value("moving", "")}] = seqOf(r);
    }
  }
  for (const auto& r : records) {
    const Journal::Seq seq = seqOf(r);
    if (seq <= *base) continue;
    const std::string t = r.value("t", "");
    if (t == "entry") {
      auto of = r.find("of");
      if (of != r.end() && of->is_number_unsigned() && applied.count(of->get<Journal::Seq>())) continue;
      HistoryEntry e;
      if (decodeEntry(r, e)) addLocked(std::move(e));
    } else if (t == "clear") {
      historyList.clear();
    } else if (t == "file") {
      if (voided.count(seq) || latest[{r.value("id", ""), r.value("moving", "")}] != seq) continue;
      if (moved.count(seq) || fileRecordMoved(r)) {
        addLocked(entryOfFileRecord(r));
        applied.insert(seq);
      }
    }
  }
}

void History::addHistory(std::string kind, std::string name, std::int64_t size, std::string text, std::string from,
                         json::Time at, bool verified, std::string sha256) {
  HistoryEntry e{std::move(kind), std::move(name), size,     std::move(text),
                 std::move(from), std::move(at),   verified, std::move(sha256)};
  Save save;
  {
    LockGuard lock(historyLock);
    if (!journal_) {
      addLocked(std::move(e));
      saveWholeLocked();
      return;
    }
    json::Value record = entryRecord(e);
    addLocked(std::move(e));
    save = journalChange(std::move(record));
  }
  finish(save);
}

void History::addHistoryOnce(const HistoryEntry& e) {
  Save save;
  {
    LockGuard lock(historyLock);
    for (const auto& h : historyList) {
      if (h.Kind == e.Kind && h.Name == e.Name && h.Size == e.Size && h.At.text == e.At.text) return;
    }
    addLocked(e);
    if (!journal_) {
      saveWholeLocked();
      return;
    }
    save = journalChange(entryRecord(e));
  }
  finish(save);
}

void History::addLocked(HistoryEntry e) {
  historyList.insert(historyList.begin(), std::move(e));
  if (historyList.size() > kHistoryCap) historyList.resize(kHistoryCap);
}

void History::saveWholeLocked() {
  // A failed save is silent: the entry stays in the list for this run and the file keeps its
  // previous content whole.
  if (!fspath::mkdirAll(fspath::dir(historyPath)).ok()) return;
  (void)fspath::writeFileAtomically(historyPath, historyFileText(historyList));
}

History::Save History::journalChange(json::Value record) {
  // A file that is missing or not ours is written whole, so it is there, and ours, from the first
  // change on; once it is, a change is a line of the journal.
  if (fileState_ != FileState::Ours && !compacting_) return Save{0, true};
  return Save{journal_->add(std::move(record)), false};
}

void History::finish(Save save) {
  if (save.whole) {
    (void)compact();
  } else if (save.seq != 0) {
    // Silent, as a failed save of the file was: the change is in the list for this run.
    (void)journal_->await(save.seq);
  }
}

std::vector<HistoryEntry> History::list() const {
  LockGuard lock(historyLock);
  return historyList;
}

void History::clear() {
  Journal::Seq cut = 0;
  {
    LockGuard lock(historyLock);
    historyList.clear();
    if (journal_) {
      const Journal::Seq cleared = journal_->add([] {
        json::Value v = json::Value::object();
        v["t"] = "clear";
        return v;
      }());
      json::Value c = baseRecord(cleared, "");
      c["t"] = "cut";
      c["part"] = "history";
      cut = journal_->add(std::move(c));
      fileState_ = FileState::Missing;
      baseThrough_ = cleared;
      baseDigest_.clear();
      // Entries of files moving now come after the clear, as they do in the list.
      for (auto& [_, a] : arriving_) a.crossed = true;
    }
  }
  if (cut != 0) (void)journal_->await(cut);
  platform::removeFile(historyPath);
}

Journal::Seq History::arriving(const HistoryEntry& e, const std::string& folder, const std::string& moving,
                               const json::Value& extra) {
  if (!journal_) return 0;
  json::Value record = fileRecord(e, folder, moving);
  for (const auto& [k, v] : extra.items()) record[k] = v;
  LockGuard lock(historyLock);
  const Journal::Seq seq = journal_->add(std::move(record));
  arriving_[seq] = Arriving{};
  return seq;
}

void History::arrived(const HistoryEntry& e, Journal::Seq seq, bool durable) {
  Save save;
  {
    LockGuard lock(historyLock);
    if (!journal_) {
      addLocked(e);
      saveWholeLocked();
      return;
    }
    addLocked(e);
    auto it = arriving_.find(seq);
    const bool known = it != arriving_.end();
    const bool crossed = known && it->second.crossed;
    if (known) arriving_.erase(it);
    // A file recorded after the base being written needs no entry of its own, whatever the file
    // was before: once that base stands its record applies, and an entry beside it would count
    // the file twice at the next start.
    const bool afterWrittenBase = compacting_ && seq > compactThrough_;
    if (!known || crossed || !durable || (fileState_ != FileState::Ours && !afterWrittenBase)) {
      json::Value record = entryRecord(e);
      // Which file record it stands for: a start that finds no base (its file never reached the
      // disk) applies that record, and this one then adds nothing.
      if (seq != 0) record["of"] = seq;
      save = journalChange(std::move(record));
    } else {
      // Its record holds the entry already; that the move happened needs no flush of its own:
      // without it, the next start looks at the disk.
      journal_->add(refRecord("moved", seq));
    }
  }
  finish(save);
}

void History::notArrived(Journal::Seq seq) {
  if (!journal_ || seq == 0) return;
  LockGuard lock(historyLock);
  arriving_.erase(seq);
  journal_->add(refRecord("void", seq));
}

bool History::compact() {
  if (!journal_) return false;
  std::lock_guard writing(compactMu_);
  std::vector<HistoryEntry> snapshot;
  Journal::Seq through;
  {
    LockGuard lock(historyLock);
    snapshot = historyList;
    through = journal_->lastSeq();
    // Their entries come after this base: they are saved again when the files take their names.
    for (auto& [_, a] : arriving_) a.crossed = true;
    compacting_ = true;
    compactThrough_ = through;
  }
  const std::string text = historyFileText(snapshot);
  const std::string digest = baseDigest(text);
  bool ok = writeCompacted(*journal_, "history", through, digest, historyPath, text);
  LockGuard lock(historyLock);
  compacting_ = false;
  if (ok) {
    fileState_ = FileState::Ours;
    baseThrough_ = through;
    baseDigest_ = digest;
  }
  return ok;
}

void History::compactAtStart() {
  if (!journal_) return;
  {
    LockGuard lock(historyLock);
    // A file not ours stays as it is until the next change; a missing one with nothing to hold
    // stays missing.
    if (fileState_ == FileState::Foreign) return;
    if (fileState_ == FileState::Missing && historyList.empty()) {
      baseThrough_ = journal_->lastSeq();
      return;
    }
    const std::string text = historyFileText(historyList);
    if (fileState_ == FileState::Ours && baseDigest(text) == baseDigest_) {
      baseThrough_ = journal_->lastSeq();
      return;
    }
  }
  (void)compact();
}

json::Value History::base() const {
  LockGuard lock(historyLock);
  if (fileState_ == FileState::Foreign) return nullptr;
  return baseRecord(baseThrough_, fileState_ == FileState::Missing ? std::string() : baseDigest_);
}

bool History::foreignAtLoad() const {
  LockGuard lock(historyLock);
  return foreignAtLoad_;
}

void handleHistory(History& history, http::Request&, http::Response& resp) {
  json::Value v = json::Value::object();
  v["history"] = listJson(history.list());
  http::writeJSON(resp, v);
}

void handleHistoryClear(History& history, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  history.clear();
  http::writeJSON(resp, json::Value{{"ok", true}});
}

}  // namespace vq
