/*
 * Takes short texts from senders, holds them in one in-memory table and reports on them as JSON. A
 * send is checked, given its status and added. If it must wait for approval, it also takes places
 * in a bound counted by sender address. A waiting text leaves that state through settle or sweep,
 * and both go through leavePending so that its places come back once. Table methods lock mu_
 * themselves and return copies, so the handlers build their replies without the lock.
 */
#include "receive/texts.h"

#include <algorithm>
#include <unordered_set>

#include "base/unicode.h"
#include "http/front.h"
#include "platform/time.h"
#include "receive/feature.h"
#include "receive/trust.h"
#include "services/lan.h"

namespace vq {

// The sender key, the steady-clock time and the place count are left out, so a reader of this JSON
// sees the sender's name and address but not its key.
json::Value toJson(const TextItem& t) {
  json::Value v = json::Value::object();
  v["id"] = t.ID;
  v["text"] = t.Text;
  v["senderName"] = t.SenderName;
  v["senderIP"] = t.SenderIP;
  v["status"] = toString(t.Status);
  v["created"] = t.Created.text;
  return v;
}

namespace {

// The approved texts, newest first, at most limit; the caller holds the table's mutex.
std::vector<const TextItem*> newestApprovedOf(const std::map<std::string, TextItem>& table, std::size_t limit) {
  // These pointers lead into the map itself, so they hold only while the lock is kept and their
  // entries are not erased.
  std::vector<const TextItem*> out;
  for (const auto& [_, t] : table) {
    if (t.Status == TransferStatus::Approved) out.push_back(&t);
  }
  auto newer = [](const TextItem* a, const TextItem* b) { return a->createdSteady > b->createdSteady; };
  // With 3 approved texts and a limit of 50, keep is 3; without the min, partial_sort would be
  // given a middle past the end.
  std::size_t keep = std::min(limit, out.size());
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), newer);
  out.resize(keep);
  return out;
}

}  // namespace

std::size_t textPlaces(std::size_t chars) {
  // Rounds up: 1,000 characters take 1 place, 1,001 take 2 and 20,000 take 20. The max gives a
  // count of 0 one place too.
  return std::max<std::size_t>(1, (chars + kTextPlaceChars - 1) / kTextPlaceChars);
}

TextTable::Added TextTable::add(TextItem item, bool loopback) {
  LockGuard lock(mu_);
  // Looked at before any place is taken, so a caller that retries with a new id has not been
  // charged for the failed try.
  if (textTable.count(item.ID)) return Added::IdTaken;
  const bool waiting = item.Status == TransferStatus::Pending;
  if (waiting && !waiting_.tryTake(item.SenderIP, loopback, item.places)) return Added::NoRoom;
  // The key needs a string of its own, since the item, with its ID, is moved in the same call.
  std::string id = item.ID;
  textTable.emplace(std::move(id), std::move(item));
  return Added::Yes;
}

// The caller holds mu_. Places go back only on the way out of Pending, so the test must come
// before the new status is stored; a text approved on arrival never took any.
void TextTable::leavePending(TextItem& t, TransferStatus status) {
  if (t.Status == TransferStatus::Pending) waiting_.give(t.SenderIP, t.places);
  t.Status = status;
}

std::optional<TransferStatus> TextTable::statusOf(const std::string& id) const {
  LockGuard lock(mu_);
  auto it = textTable.find(id);
  if (it == textTable.end()) return std::nullopt;
  return it->second.Status;
}

std::vector<TextItem> TextTable::newestApproved(std::size_t limit) const {
  LockGuard lock(mu_);
  std::vector<TextItem> out;
  for (const TextItem* t : newestApprovedOf(textTable, limit)) out.push_back(*t);
  return out;
}

// Comes in the order of the map's keys, the ids, not by time of arrival.
std::vector<TextItem> TextTable::pending() const {
  LockGuard lock(mu_);
  std::vector<TextItem> out;
  for (const auto& [_, t] : textTable) {
    if (t.Status == TransferStatus::Pending) out.push_back(t);
  }
  return out;
}

std::optional<TextItem> TextTable::settle(const std::string& id, TransferStatus status) {
  LockGuard lock(mu_);
  auto it = textTable.find(id);
  // Only the first decision counts: a text already approved, expired or otherwise settled gives
  // nullopt, as an unknown id does.
  if (it == textTable.end() || it->second.Status != TransferStatus::Pending) return std::nullopt;
  leavePending(it->second, status);
  return it->second;
}

void TextTable::sweep(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration maxAge) {
  LockGuard lock(mu_);
  for (auto& [_, t] : textTable) {
    if (t.Status == TransferStatus::Pending && now - t.createdSteady > maxAge) leavePending(t, TransferStatus::Expired);
  }
  // Anyone on the network can send texts, so the table must not grow for the life of the process: a
  // text in a final status is dropped once its sender has long stopped asking, unless the page on
  // this PC still lists it.
  std::unordered_set<const TextItem*> listed;
  // Taken after the expiry pass and under the same lock. Erasing from a map leaves its other
  // entries where they are, so comparing addresses stays valid during the erase.
  for (const TextItem* t : newestApprovedOf(textTable, kTextListLimit)) listed.insert(t);
  std::erase_if(textTable, [&](const auto& entry) {
    const TextItem& t = entry.second;
    // Age runs from the text's creation, not from the moment its status became final.
    return t.Status != TransferStatus::Pending && now - t.createdSteady > kFinalTextKept && !listed.count(&t);
  });
}

void handleTextSend(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  TextReq in;
  json::Field fields[] = {{"text", &in.Text}, {"senderName", &in.SenderName}, {"senderId", &in.SenderID}};
  if (!http::decodeJSON(resp, req, fields)) return;
  std::string_view text = unicode::trimSpace(in.Text);
  if (text.empty()) {
    http::fail(resp, 400, "empty text");
    return;
  }
  // Counted after trimming and in characters, not bytes, so outer white space costs the sender
  // nothing.
  const std::size_t chars = unicode::countChars(text);
  if (chars > kMaxTextChars) {
    http::fail(resp, 413, "text too long (max 20000 characters)");
    return;
  }
  SenderIdentity sender = identifySender(req.peer, in.SenderID, in.SenderName, kTextSenderNameChars);
  TextItem t;
  t.Text = std::string(text);
  t.SenderName = sender.name;
  t.SenderIP = sender.remoteHost;
  t.senderKey = sender.key;
  t.Created = platform::localTimeNow();
  t.createdSteady = app.clock.now();
  // Must be set before add, which takes places only for a Pending text.
  t.Status = approvalNeeded(app, sender.key, sender.remoteHost) ? TransferStatus::Pending : TransferStatus::Approved;
  t.places = textPlaces(chars);
  TextTable::Added added;
  do {
    t.ID = randomID();
  } while ((added = app.texts.add(t, http::isLoopbackAddress(sender.remoteHost))) == TextTable::Added::IdTaken);
  if (added == TextTable::Added::NoRoom) {
    http::fail(resp, 429, kTooManyWaiting);
    return;
  }

  // This reads the local copy, so the reply gives the status at sending; a sender whose text waits
  // learns the decision through handleTextStatus.
  if (t.Status == TransferStatus::Approved) {
    app.history.addHistory("text", "", 0, t.Text, t.SenderName, platform::localTimeNow());
    app.console.line("Text received from " + t.SenderName + ": " +
                     std::string(unicode::firstChars(t.Text, kConsoleTextChars)));
  }
  json::Value v = json::Value::object();
  v["id"] = t.ID;
  v["status"] = toString(t.Status);
  http::writeJSON(resp, v);
}

void handleTextStatus(ReceiveContext& app, http::Request& req, http::Response& resp) {
  std::string id = req.query("id");
  auto status = app.texts.statusOf(id);
  if (!status) {
    http::fail(resp, 404, "unknown text");
    return;
  }
  json::Value v = json::Value::object();
  v["id"] = id;
  v["status"] = toString(*status);
  http::writeJSON(resp, v);
}

void handleTexts(ReceiveContext& app, http::Request&, http::Response& resp) {
  json::Value list = json::Value::array();
  for (const auto& t : app.texts.newestApproved(kTextListLimit)) list.push_back(toJson(t));
  json::Value v = json::Value::object();
  v["texts"] = std::move(list);
  http::writeJSON(resp, v);
}

}  // namespace vq
