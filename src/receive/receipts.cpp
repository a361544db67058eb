#include "receive/receipts.h"

#include <algorithm>

#include "platform/beneath.h"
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

bool sameJob(const Receipt& r, const std::string& key, const std::string& id) { return r.key == key && r.id == id; }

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
  return v;
}

void Receipts::load() {
  LockGuard lock(mu_);
  list_.clear();
  auto text = fspath::readFile(path_);
  if (!text) return;
  // Our own file, read within bounds that a full list fits: a receipt is an object of at most
  // eleven members. The bounds of a request body (4,096 values) would drop every receipt once
  // a few hundred were kept.
  constexpr std::size_t kValuesPerReceipt = 12;
  auto v = json::parseFirst(*text, json::Limits{.values = kReceiptCap * kValuesPerReceipt + 1});
  if (!v || !v->is_array()) return;
  bool changed = false;
  for (const auto& item : *v) {
    Receipt r;
    json::Field fields[] = {{"key", &r.key},           {"id", &r.id},        {"folder", &r.folder},
                            {"path", &r.path},         {"name", &r.name},    {"size", &r.size},
                            {"sha256", &r.sha256},     {"at", &r.at},        {"from", &r.from},
                            {"verified", &r.verified}, {"moving", &r.moving}};
    if (!item.is_object() || !json::decodeRecord(item, fields) || r.key.empty() || r.id.empty()) {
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
    list_.push_back(std::move(r));
  }
  std::size_t before = list_.size();
  prune(std::chrono::system_clock::now());
  // A failed save here is silent, as for the history: what load kept is in memory for this run,
  // and the file is read the same way at the next start.
  if (changed || list_.size() != before) (void)save();
}

std::optional<Receipt> Receipts::find(const std::string& key, const std::string& id) const {
  std::optional<Receipt> found;
  {
    LockGuard lock(mu_);
    for (const auto& r : list_) {
      // A receipt whose move is under way answers nobody: the finish making it still holds the
      // upload, and whoever waits for that upload looks again afterwards.
      if (sameJob(r, key, id) && r.moving.empty()) {
        found = r;
        break;
      }
    }
  }
  // The file is looked at outside the lock: a receipt is a copy, and the disk is slow.
  if (found && !check(*found).finalThere) return std::nullopt;
  return found;
}

Status Receipts::beforeMove(Receipt r) {
  LockGuard lock(mu_);
  const std::string key = r.key, id = r.id;
  std::erase_if(list_, [&](const Receipt& o) { return sameJob(o, key, id); });
  list_.insert(list_.begin(), std::move(r));
  prune(std::chrono::system_clock::now());
  Status saved = save();
  // A receipt only in memory would be lost with a restart, the moment it is needed.
  if (!saved.ok()) std::erase_if(list_, [&](const Receipt& o) { return sameJob(o, key, id); });
  return saved;
}

void Receipts::moved(const std::string& key, const std::string& id) {
  LockGuard lock(mu_);
  for (auto& r : list_) {
    if (sameJob(r, key, id)) r.moving.clear();
  }
}

void Receipts::forget(const std::string& key, const std::string& id) {
  LockGuard lock(mu_);
  std::erase_if(list_, [&](const Receipt& o) { return sameJob(o, key, id); });
}

void Receipts::sure(const std::string& key, const std::string& id) {
  LockGuard lock(mu_);
  for (auto& r : list_) {
    if (sameJob(r, key, id)) r.unsure = false;
  }
}

std::vector<Receipt> Receipts::list() const {
  LockGuard lock(mu_);
  return list_;
}

void Receipts::prune(std::chrono::system_clock::time_point now) {
  std::erase_if(list_, [&](const Receipt& r) { return now - r.at.at > kReceiptMaxAge; });
  // Newest first: what falls off the end is the oldest.
  std::stable_sort(list_.begin(), list_.end(), [](const Receipt& a, const Receipt& b) { return a.at.at > b.at.at; });
  if (list_.size() > kReceiptCap) list_.resize(kReceiptCap);
}

Status Receipts::save() {
  json::Value arr = json::Value::array();
  for (const auto& r : list_) arr.push_back(toJson(r));
  if (Status made = fspath::mkdirAll(fspath::dir(path_)); !made.ok()) return made;
  return fspath::writeFileAtomically(path_, json::dumpIndented(arr));
}

}  // namespace vq
