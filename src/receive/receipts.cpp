#include "receive/receipts.h"

#include <algorithm>
#include <set>

#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/fspath.h"

namespace vq {

namespace {

constexpr auto kSlash = fspath::PathStyle::Slash;

struct FileCheck {
  bool finalThere = false;  // the final file is there with the receipt's size
  bool partialGone = true;  // no partial file of the name the receipt gives (when it gives one)
};

FileCheck check(const Receipt& r) {
  FileCheck c;
  auto opened = platform::openBelow(r.folder, fspath::dir(r.path, kSlash), nullptr);
  if (!opened.ok()) return c;
  auto size = opened->regularSize(fspath::base(r.path, kSlash));
  c.finalThere = size && *size == r.size;
  if (!r.moving.empty()) c.partialGone = opened->isFree(r.moving);
  return c;
}

std::string indexKey(const std::string& key, const std::string& id) { return key + "\n" + id; }

// A receipt as the file and the journal's records hold it.
bool decodeReceipt(const json::Value& item, Receipt& r) {
  json::Field fields[] = {{"key", &r.key},           {"id", &r.id},         {"folder", &r.folder},
                          {"path", &r.path},         {"name", &r.name},     {"size", &r.size},
                          {"sha256", &r.sha256},     {"at", &r.at},         {"from", &r.from},
                          {"verified", &r.verified}, {"moving", &r.moving}, {"job", &r.job}};
  return item.is_object() && json::decodeRecord(item, fields) && !r.key.empty() && !r.id.empty();
}

HistoryEntry entryOf(const Receipt& r) {
  HistoryEntry e;
  e.Kind = "file";
  e.Name = r.path;
  e.Size = r.size;
  e.From = r.from;
  e.At = r.at;
  e.Verified = r.verified;
  e.Sha256 = r.sha256;
  return e;
}

Journal::Seq seqOf(const json::Value& r) {
  auto it = r.find("seq");
  return it != r.end() && it->is_number_unsigned() ? it->get<Journal::Seq>() : 0;
}

Journal::Seq throughOf(const json::Value& base) {
  if (!base.is_object()) return 0;
  auto it = base.find("through");
  return it != base.end() && it->is_number_unsigned() ? it->get<Journal::Seq>() : 0;
}

std::string receiptsText(const std::vector<std::shared_ptr<const Receipt>>& list) {
  json::Value arr = json::Value::array();
  for (const auto& r : list) arr.push_back(toJson(*r));
  return json::dumpIndented(arr);
}

}  // namespace

json::Value toJson(const Receipt& r) {
  json::Value v = json::Value::object();
  v["key"] = r.key;
  v["id"] = r.id;
  v["folder"] = r.folder;
  v["path"] = r.path;
  v["name"] = r.name;
  v["size"] = r.size;
  v["sha256"] = r.sha256;
  v["at"] = r.at.text;
  v["from"] = r.from;
  if (r.verified) v["verified"] = true;
  if (!r.moving.empty()) v["moving"] = r.moving;
  if (r.job) v["job"] = true;
  return v;
}

void Receipts::upsert(Receipt r) {
  erase(r.key, r.id);
  const bool job = r.job;
  std::string k = indexKey(r.key, r.id);
  Order& order = orderOf(job);
  order.push_front(std::make_shared<const Receipt>(std::move(r)));
  index_[std::move(k)] = Place{job, order.begin()};
}

void Receipts::erase(const std::string& key, const std::string& id) {
  auto it = index_.find(indexKey(key, id));
  if (it == index_.end()) return;
  orderOf(it->second.job).erase(it->second.at);
  index_.erase(it);
}

template <class F>
void Receipts::change(const std::string& key, const std::string& id, F f) {
  auto it = index_.find(indexKey(key, id));
  if (it == index_.end()) return;
  Receipt copy = **it->second.at;
  f(copy);
  *it->second.at = std::make_shared<const Receipt>(std::move(copy));
}

void Receipts::prune(std::chrono::system_clock::time_point now) {
  for (bool job : {false, true}) {
    Order& order = orderOf(job);
    // Newest first: what falls off the end is the oldest.
    order.sort([](const Ref& a, const Ref& b) { return a->at.at > b->at.at; });
    const std::size_t cap = job ? kJobReceiptCap : kReceiptCap;
    for (auto it = order.begin(); it != order.end();) {
      auto next = std::next(it);
      if (now - (*it)->at.at > kReceiptMaxAge) {
        index_.erase(indexKey((*it)->key, (*it)->id));
        order.erase(it);
      }
      it = next;
    }
    while (order.size() > cap) {
      index_.erase(indexKey(order.back()->key, order.back()->id));
      order.pop_back();
    }
    // Sorting moved no element, so the index's iterators still point at theirs.
  }
}

std::vector<Receipts::Ref> Receipts::snapshot() const {
  std::vector<Ref> out(singleOrder_.begin(), singleOrder_.end());
  out.insert(out.end(), jobOrder_.begin(), jobOrder_.end());
  std::stable_sort(out.begin(), out.end(), [](const Ref& a, const Ref& b) { return a->at.at > b->at.at; });
  return out;
}

Status Receipts::saveWhole() {
  if (Status made = fspath::mkdirAll(fspath::dir(path_)); !made.ok()) return made;
  return fspath::writeFileAtomically(path_, receiptsText(snapshot()));
}

void Receipts::loadFile(const std::optional<std::string>& text, bool& changed) {
  if (!text) return;
  // Our own file, read within bounds that a full list fits: a receipt is an object of at most
  // twelve members. The bounds of a request body (4,096 values) would drop every receipt once
  // a few hundred were kept.
  constexpr std::size_t kValuesPerReceipt = 13;
  auto v = json::parseFirst(*text, json::Limits{.values = (kReceiptCap + kJobReceiptCap) * kValuesPerReceipt + 1});
  if (!v || !v->is_array()) return;
  std::vector<Receipt> found;
  for (const auto& item : *v) {
    Receipt r;
    if (!decodeReceipt(item, r)) {
      changed = true;
      continue;
    }
    if (!r.moving.empty()) {
      // Saved before a move that the last run may not have lived to make: the move happened
      // when the partial file is gone and the final file is there.
      FileCheck c = check(r);
      changed = true;
      if (!c.finalThere || !c.partialGone) continue;
      r.moving.clear();
      r.unsure = true;
    }
    found.push_back(std::move(r));
  }
  // Oldest first into the lists, so the newest ends first.
  for (auto it = found.rbegin(); it != found.rend(); ++it) upsert(std::move(*it));
}

void Receipts::load() {
  LockGuard lock(mu_);
  singleOrder_.clear();
  jobOrder_.clear();
  index_.clear();
  auto text = fspath::readFile(path_);
  bool changed = false;
  loadFile(text, changed);
  fileBytes_ = text ? static_cast<std::int64_t>(text->size()) : 0;
  std::size_t before = index_.size();
  if (!journal_) {
    prune(std::chrono::system_clock::now());
    // A failed save here is silent, as for the history: what load kept is in memory for this
    // run, and the file is read the same way at the next start.
    if (changed || index_.size() != before) (void)saveWhole();
    return;
  }
  const std::string digest = baseDigest(text);
  auto base = baseOf(journal_->records(), "receipts", digest);
  if (!base) {
    // Written by someone else since our last base: it stands as it is, and the next receipt
    // writes it whole, ours again.
    fileState_ = FileState::Foreign;
    prune(std::chrono::system_clock::now());
    return;
  }
  fileState_ = text ? FileState::Ours : FileState::Missing;
  baseThrough_ = *base;
  baseDigest_ = digest;
  // The history entry of a file recorded here is in the same record; when the history had to
  // set the journal aside, the retry of such a file looks whether its entry is there.
  const bool historySetAside = history_->foreignAtLoad();
  std::set<Journal::Seq> voided;
  for (const auto& r : journal_->records()) {
    if (r.value("t", "") != "void") continue;
    auto of = r.find("of");
    if (of != r.end() && of->is_number_unsigned()) voided.insert(of->get<Journal::Seq>());
  }
  for (const auto& r : journal_->records()) {
    const Journal::Seq seq = seqOf(r);
    if (seq <= *base || r.value("t", "") != "file") continue;
    Receipt rec;
    if (!decodeReceipt(r, rec)) continue;  // a file sent without a key: history only
    // The move is looked at on the disk, as for a receipt of the file: a receipt stands only for
    // a file that is there.
    FileCheck c = check(rec);
    if (voided.count(seq) || !c.finalThere || !c.partialGone) {
      erase(rec.key, rec.id);
      continue;
    }
    rec.moving.clear();
    rec.unsure = historySetAside;
    upsert(std::move(rec));
  }
  prune(std::chrono::system_clock::now());
}

std::optional<Receipt> Receipts::find(const std::string& key, const std::string& id) const {
  std::optional<Receipt> found;
  {
    LockGuard lock(mu_);
    auto it = index_.find(indexKey(key, id));
    // A receipt whose move is under way answers nobody: the finish making it still holds the
    // upload, and whoever waits for that upload looks again afterwards.
    if (it != index_.end() && (*it->second.at)->moving.empty()) found = **it->second.at;
  }
  // The file is looked at outside the lock: a receipt is a copy, and the disk is slow.
  if (found && !check(*found).finalThere) return std::nullopt;
  return found;
}

StatusOr<Arrival> Receipts::beforeMove(Receipt r, const std::function<Status()>& meanwhile, bool* meanwhileFailed) {
  const bool keyed = !r.key.empty();
  auto runMeanwhile = [&] {
    Status done = meanwhile ? meanwhile() : Status::success();
    if (meanwhileFailed) *meanwhileFailed = !done.ok();
    return done;
  };
  if (!journal_) {
    if (Status done = runMeanwhile(); !done.ok()) return done;
    if (!keyed) return Arrival{};
    LockGuard lock(mu_);
    const std::string key = r.key, id = r.id;
    upsert(std::move(r));
    prune(std::chrono::system_clock::now());
    Status saved = saveWhole();
    // A receipt only in memory would be lost with a restart, the moment it is needed.
    if (!saved.ok()) {
      erase(key, id);
      return saved;
    }
    return Arrival{0, true};
  }
  Journal::Seq seq;
  bool whole = false;
  {
    LockGuard lock(mu_);
    json::Value extra = json::Value::object();
    if (keyed) extra["key"] = r.key;
    extra["id"] = r.id;
    extra["name"] = r.name;
    if (r.job) extra["job"] = true;
    seq = history_->arriving(entryOf(r), r.folder, r.moving, extra);
    if (keyed) {
      // The first receipt of a missing file, or of one not ours, writes it whole once its
      // record is on the disk: the file is there from its first receipt on.
      whole = fileState_ != FileState::Ours && !compacting_;
      upsert(std::move(r));
    }
  }
  // The file's bytes are flushed while the record waits in the queue: a finish that flushes the
  // journal meanwhile takes this record with its own.
  if (Status done = runMeanwhile(); !done.ok()) {
    if (keyed) {
      LockGuard lock(mu_);
      auto it = index_.find(indexKey(r.key, r.id));
      if (it != index_.end() && (*it->second.at)->moving == r.moving) erase(r.key, r.id);
    }
    history_->notArrived(seq);
    return done;
  }
  Status saved = journal_->await(seq);
  if (!saved.ok()) {
    if (!keyed) return Arrival{seq, false};
    LockGuard lock(mu_);
    // Another finish of the same job may have recorded it again meanwhile; only this one goes.
    auto it = index_.find(indexKey(r.key, r.id));
    if (it != index_.end() && (*it->second.at)->moving == r.moving) erase(r.key, r.id);
    history_->notArrived(seq);
    return saved;
  }
  if (whole) (void)compact();
  return Arrival{seq, true};
}

void Receipts::moved(const std::string& key, const std::string& id) {
  LockGuard lock(mu_);
  change(key, id, [](Receipt& r) { r.moving.clear(); });
}

void Receipts::forget(const std::string& key, const std::string& id) {
  LockGuard lock(mu_);
  erase(key, id);
}

void Receipts::sure(const std::string& key, const std::string& id) {
  LockGuard lock(mu_);
  change(key, id, [](Receipt& r) { r.unsure = false; });
}

std::vector<Receipt> Receipts::list() const {
  LockGuard lock(mu_);
  std::vector<Receipt> out;
  for (const auto& r : snapshot()) out.push_back(*r);
  return out;
}

bool Receipts::compact() {
  if (!journal_) return false;
  std::lock_guard writing(compactMu_);
  std::vector<Ref> list;
  Journal::Seq through;
  {
    LockGuard lock(mu_);
    prune(std::chrono::system_clock::now());
    // Shared and never changed in place, so the copy is the pointers alone.
    list = snapshot();
    through = journal_->lastSeq();
    compacting_ = true;
  }
  const std::string text = receiptsText(list);
  const std::string digest = baseDigest(text);
  bool ok = writeCompacted(*journal_, "receipts", through, digest, path_, text);
  LockGuard lock(mu_);
  compacting_ = false;
  if (ok) {
    fileState_ = FileState::Ours;
    baseThrough_ = through;
    baseDigest_ = digest;
    fileBytes_ = static_cast<std::int64_t>(text.size());
  }
  return ok;
}

void Receipts::compactAtStart() {
  if (!journal_) return;
  bool write = false;
  {
    LockGuard lock(mu_);
    if (fileState_ == FileState::Missing) {
      write = !index_.empty();
    } else if (fileState_ == FileState::Ours) {
      write = baseDigest(receiptsText(snapshot())) != baseDigest_;
    }
  }
  if (write) (void)compact();
  json::Value header = json::Value::object();
  header["t"] = "journal";
  const Journal::Seq now = journal_->lastSeq();
  if (json::Value h = history_->base(); !h.is_null()) {
    h["through"] = now;
    header["history"] = h;
  }
  {
    LockGuard lock(mu_);
    if (fileState_ != FileState::Foreign) {
      header["receipts"] = baseRecord(now, fileState_ == FileState::Missing ? std::string() : baseDigest_);
    }
  }
  // Nothing it held is needed once both files hold it; a journal that cannot be started anew
  // is appended to as it is, and read the same way at the next start.
  (void)journal_->restart(std::move(header));
  foldedSeq_ = seenSeq_ = journal_->lastSeq();
}

void recordIfUnsure(History& history, Receipts& receipts, const Receipt& r) {
  if (!r.unsure) return;
  history.addHistoryOnce(entryOf(r));
  receipts.sure(r.key, r.id);
}

void Receipts::compactIfDue(std::chrono::steady_clock::time_point now) {
  if (!journal_) return;
  journal_->flushQueued();
  std::int64_t filesBytes;
  {
    LockGuard lock(mu_);
    filesBytes = fileBytes_;
  }
  const Journal::Seq last = journal_->lastSeq();
  if (last != seenSeq_) {
    seenSeq_ = last;
    seenAt_ = now;
  }
  // The history file is at most 200 entries, some 60 KB.
  const bool grown = journal_->size() > filesBytes + kJournalSlack;
  const bool quiet = last > foldedSeq_ && now - seenAt_ >= kJournalQuiet;
  if (!grown && !quiet) return;
  if (!history_->compact() || !compact()) return;
  json::Value header = json::Value::object();
  header["t"] = "journal";
  json::Value h = history_->base();
  json::Value mine;
  {
    LockGuard lock(mu_);
    mine = baseRecord(baseThrough_, baseDigest_);
  }
  header["history"] = h;
  header["receipts"] = mine;
  (void)journal_->rewrite(std::move(header), std::min(throughOf(h), throughOf(mine)));
  // The bases written are records too: what the files hold now is everything up to here.
  foldedSeq_ = seenSeq_ = journal_->lastSeq();
}

}  // namespace vq
