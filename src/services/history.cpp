#include "services/history.h"

#include "http/front.h"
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

// The file is read through the same bounds as a request body (each entry is an object of at most
// eight members: nine values); a full list must fit them.
static_assert(kHistoryCap * 9 + 1 <= json::Limits{}.values);

json::Value listJson(const std::vector<HistoryEntry>& list) {
  json::Value arr = json::Value::array();
  for (const auto& e : list) arr.push_back(toJson(e));
  return arr;
}

}  // namespace

std::string historyFileText(const std::vector<HistoryEntry>& list) { return json::dumpIndented(listJson(list)); }

void History::loadHistory() {
  // Read at start-up before anyone else can ask; the lock costs nothing then.
  LockGuard lock(historyLock);
  historyList.clear();
  auto text = fspath::readFile(historyPath);
  if (!text) return;
  auto v = json::parseFirst(*text);
  if (!v || !v->is_array()) return;
  // Entries that do not decode are left out; the rest of the list still loads.
  for (const auto& item : *v) {
    if (!item.is_object()) continue;
    HistoryEntry e;
    json::Field fields[] = {{"kind", &e.Kind}, {"name", &e.Name}, {"size", &e.Size},         {"text", &e.Text},
                            {"from", &e.From}, {"at", &e.At},     {"verified", &e.Verified}, {"sha256", &e.Sha256}};
    if (json::decodeRecord(item, fields)) historyList.push_back(std::move(e));
  }
}

void History::addHistory(std::string kind, std::string name, std::int64_t size, std::string text, std::string from,
                         json::Time at, bool verified, std::string sha256) {
  LockGuard lock(historyLock);
  addLocked(HistoryEntry{std::move(kind), std::move(name), size, std::move(text), std::move(from), std::move(at),
                         verified, std::move(sha256)});
}

void History::addHistoryOnce(const HistoryEntry& e) {
  LockGuard lock(historyLock);
  for (const auto& h : historyList) {
    if (h.Kind == e.Kind && h.Name == e.Name && h.Size == e.Size && h.At.text == e.At.text) return;
  }
  addLocked(e);
}

void History::addLocked(HistoryEntry e) {
  historyList.insert(historyList.begin(), std::move(e));
  if (historyList.size() > kHistoryCap) historyList.resize(kHistoryCap);
  // A failed save is silent: the entry stays in the list for this run and the file keeps its
  // previous content whole.
  if (!fspath::mkdirAll(fspath::dir(historyPath)).ok()) return;
  (void)fspath::writeFileAtomically(historyPath, historyFileText(historyList));
}

std::vector<HistoryEntry> History::list() const {
  LockGuard lock(historyLock);
  return historyList;
}

void History::clear() {
  LockGuard lock(historyLock);
  historyList.clear();
  platform::removeFile(historyPath);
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
