#include "receive/approvals.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/unicode.h"
#include "http/front.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "platform/time.h"
#include "receive/feature.h"
#include "receive/job_routes.h"
#include "receive/paths.h"
#include "receive/texts.h"
#include "receive/uploads.h"

namespace vq {

json::Value toJson(const PendingItem& p) {
  json::Value v = json::Value::object();
  v["kind"] = p.Kind;
  v["id"] = p.ID;
  if (!p.Name.empty()) v["name"] = p.Name;
  if (p.Size != 0) v["size"] = p.Size;
  if (!p.Text.empty()) v["text"] = p.Text;
  v["senderName"] = p.SenderName;
  v["senderIP"] = p.SenderIP;
  if (p.Executable) v["executable"] = true;
  v["created"] = p.Created.text;
  if (p.NoRoom) v["noRoom"] = true;
  if (!p.SaveAs.empty()) v["saveAs"] = p.SaveAs;
  if (p.MixedScripts) v["mixedScripts"] = true;
  if (p.Count != 0) v["count"] = p.Count;
  if (p.Programs != 0) v["programs"] = p.Programs;
  return v;
}

namespace {

// Fills in NoRoom and SaveAs of a file row from the disk as it is now. The free space is asked
// once per list (freeBytes); a name that is free now may be taken by the time the file is
// finished, when the finish numbers it again.
void describePlace(ReceiveContext& app, PendingItem& p, std::optional<std::int64_t> freeBytes) {
  auto place = openPlace(app, p.Name, p.ID);
  std::int64_t held = 0;
  if (place.ok()) {
    if (auto have = place->folder.regularSize(place->partName)) held = std::min(*have, p.Size);
    auto name = freeName(place->folder, place->finalName);
    if (name && *name != place->finalName) {
      std::string dir = fspath::dir(p.Name, fspath::PathStyle::Slash);
      p.SaveAs = dir == "." ? *name : dir + "/" + *name;
    }
  }
  p.NoRoom = freeBytes && p.Size - held > *freeBytes;
}

}  // namespace

// The upload table's mutex is released (ids() copies) before any record is locked, and each record
// is locked on its own, then the text table's mutex: never two of them at once. The disk is looked
// at after the record's lock is released.
std::vector<PendingItem> pendingItems(ReceiveContext& app) {
  std::vector<PendingItem> rows;
  for (const auto& id : app.uploads.ids()) {
    auto u = app.uploads.getUpload(id);
    if (!u) continue;
    LockGuard lock(u->mu);
    if (u->removed || u->status != TransferStatus::Pending) continue;
    PendingItem p;
    p.Kind = "file";
    p.ID = id;
    p.Name = u->relPath;
    p.Size = u->size;
    p.SenderName = u->senderName;
    p.SenderIP = u->senderIP;
    p.Executable = u->executable;
    p.Created = u->created;
    p.createdSteady = u->createdSteady;
    rows.push_back(std::move(p));
  }
  auto jobs = app.uploads.jobs().waiting();
  if (!rows.empty() || !jobs.empty()) {
    auto freeBytes = platform::freeDiskSpace(app.settings.getReceiveDir());
    for (auto& p : rows) describePlace(app, p, freeBytes);
    // A job is one row, whatever its number of files.
    for (auto& j : jobs) {
      PendingItem p;
      p.Kind = "job";
      p.ID = std::move(j.id);
      p.Name = std::move(j.name);
      p.Size = j.bytes;
      p.SenderName = std::move(j.peer.name);
      p.SenderIP = std::move(j.peer.ip);
      p.Created = std::move(j.created);
      p.createdSteady = j.createdSteady;
      // The bytes it still needs, counted from what was here when it started.
      p.NoRoom = freeBytes && j.bytes - j.held > *freeBytes;
      p.Count = j.count;
      p.Programs = j.programs;
      rows.push_back(std::move(p));
    }
  }
  for (auto& t : app.texts.pending()) {
    PendingItem p;
    p.Kind = "text";
    p.ID = std::move(t.ID);
    p.Text = std::move(t.Text);
    p.SenderName = std::move(t.SenderName);
    p.SenderIP = std::move(t.SenderIP);
    p.Created = std::move(t.Created);
    p.createdSteady = t.createdSteady;
    rows.push_back(std::move(p));
  }
  for (auto& p : rows) p.MixedScripts = unicode::mixesScripts(p.SenderName);
  std::sort(rows.begin(), rows.end(),
            [](const PendingItem& a, const PendingItem& b) { return a.createdSteady < b.createdSteady; });
  return rows;
}

void expirePending(ReceiveContext& app, std::chrono::steady_clock::time_point now) {
  for (const auto& id : app.uploads.ids()) {
    auto u = app.uploads.getUpload(id);
    if (!u) continue;
    LockGuard lock(u->mu);
    if (!u->removed && u->status == TransferStatus::Pending && now - u->createdSteady > kPendingMaxAge)
      app.uploads.setStatus(*u, TransferStatus::Expired, now);
  }
  app.texts.sweep(now, kPendingMaxAge);
  app.uploads.jobs().sweep(now, kPendingMaxAge, kIdleUploadKept, kFinishedUploadKept);
  pruneUploads(app, now);
  // The moves seen done go to the journal, which is folded into its files when it has grown.
  app.receipts.compactIfDue();
}

void expirePendingLoop(ReceiveContext& app, const StopSignal& stop, std::chrono::milliseconds every) {
  // Wakes early only to stop; the first sweep runs one interval after the start.
  while (!stop.waitFor(every)) expirePending(app, app.clock.now());
}

void handlePending(ReceiveContext& app, http::Request&, http::Response& resp) {
  json::Value list = json::Value::array();
  for (const auto& p : pendingItems(app)) list.push_back(toJson(p));
  json::Value v = json::Value::object();
  v["pending"] = std::move(list);
  http::writeJSON(resp, v);
}

namespace {

// The method check and the body shared by approve and reject; false when already answered.
bool readAction(http::Request& req, http::Response& resp, PendingAction& a) {
  if (!http::requirePost(req, resp)) return false;
  json::Field fields[] = {{"kind", &a.Kind}, {"id", &a.ID}, {"trust", &a.Trust}};
  return http::decodeJSON(resp, req, fields);
}

void ok(http::Response& resp) {
  json::Value v = json::Value::object();
  v["ok"] = true;
  http::writeJSON(resp, v);
}

}  // namespace

namespace {

// Approves a waiting upload: its partial file is made. The reason when it could not be: the
// upload then waits again.
Status approveUpload(ReceiveContext& app, Upload& u, const std::string& id) REQUIRES(u.mu) {
  app.uploads.setStatus(u, TransferStatus::Approved, app.clock.now());
  // Under the record's lock, so a chunk or finish of this upload waits for the partial file.
  Status prepared = preparePartial(app, u, id);
  // An upload approved without its partial file could never take a chunk, and its sender
  // would never learn why. It waits again: the user sees the error, can make room and approve
  // once more, or reject; left alone, it expires and the sender is told.
  if (!prepared.ok()) app.uploads.setStatus(u, TransferStatus::Pending, app.clock.now());
  return prepared;
}

// "Accept + trust": every other item this sender key waits with from this address goes
// through too, whatever its kind, as it would have had it come after the trust.
void approveWaitingFrom(ReceiveContext& app, const std::string& key, const std::string& ip) {
  for (const auto& id : app.uploads.ids()) {
    auto u = app.uploads.getUpload(id);
    if (!u) continue;
    Status prepared;
    std::string relPath;
    {
      LockGuard lock(u->mu);
      if (u->removed || u->status != TransferStatus::Pending || u->senderKey != key || u->senderIP != ip) continue;
      relPath = u->relPath;
      prepared = approveUpload(app, *u, id);
    }
    if (!prepared.ok()) reportReceiveFailure(app, relPath, prepared);
  }
  for (const auto& t : app.texts.pending()) {
    if (t.senderKey != key || t.SenderIP != ip) continue;
    if (auto settled = app.texts.settle(t.ID, TransferStatus::Approved)) {
      app.history.addHistory("text", "", 0, settled->Text, settled->SenderName, platform::localTimeNow());
    }
  }
  for (const auto& id : app.uploads.jobs().waitingFrom(key, ip)) app.uploads.jobs().approve(id, app.clock.now());
}

}  // namespace

void handlePendingApprove(ReceiveContext& app, http::Request& req, http::Response& resp) {
  PendingAction a;
  if (!readAction(req, resp, a)) return;
  std::string senderKey, senderIP;
  if (a.Kind == "text") {
    auto t = app.texts.settle(a.ID, TransferStatus::Approved);
    if (!t) {
      http::fail(resp, 404, "not pending");
      return;
    }
    json::Time at = platform::localTimeNow();
    // Only a text approved on arrival is printed on the console; this one goes to the history
    // alone.
    app.history.addHistory("text", "", 0, t->Text, t->SenderName, at);
    senderKey = t->senderKey;
    senderIP = t->SenderIP;
  } else if (a.Kind == "job") {
    // The whole job at once; each file's partial file is made by its first bytes.
    (void)keepReceiveFolder(app, app.settings.getReceiveDir());
    auto peer = app.uploads.jobs().approve(a.ID, app.clock.now());
    if (!peer) {
      http::fail(resp, 404, "not pending");
      return;
    }
    senderKey = peer->key;
    senderIP = peer->ip;
  } else {
    auto u = app.uploads.getUpload(a.ID);
    if (!u) {
      http::fail(resp, 404, "not pending");
      return;
    }
    std::string relPath;
    Status prepared;
    // A receive folder deleted since the upload started is made again before its partial file.
    (void)keepReceiveFolder(app, app.settings.getReceiveDir());
    {
      LockGuard lock(u->mu);
      if (u->removed || u->status != TransferStatus::Pending) {
        http::fail(resp, 404, "not pending");
        return;
      }
      senderKey = u->senderKey;
      senderIP = u->senderIP;
      relPath = u->relPath;
      prepared = approveUpload(app, *u, a.ID);
    }
    if (!prepared.ok()) {
      // The reply's text is fixed for the page; why it failed (a full disk, a folder that may not
      // be written) goes to the console of this PC, where the user can mend it.
      reportReceiveFailure(app, relPath, prepared);
      http::fail(resp, 500, "could not create file");
      return;
    }
  }
  // Trusted at the address the user saw in the row.
  if (a.Trust) {
    app.trust.trustKey(senderKey, senderIP);
    approveWaitingFrom(app, senderKey, senderIP);
  }
  ok(resp);
}

void handlePendingReject(ReceiveContext& app, http::Request& req, http::Response& resp) {
  PendingAction a;
  if (!readAction(req, resp, a)) return;
  if (a.Kind == "text") {
    app.texts.settle(a.ID, TransferStatus::Rejected);
  } else if (a.Kind == "job") {
    // Bytes its files have from an earlier try go with it.
    if (auto files = app.uploads.jobs().reject(a.ID, app.clock.now())) dropJobFiles(app, *files);
  } else if (auto u = app.uploads.getUpload(a.ID)) {
    LockGuard lock(u->mu);
    if (!u->removed && u->status == TransferStatus::Pending) {
      app.uploads.setStatus(*u, TransferStatus::Rejected, app.clock.now());
      removePartial(app, *u, a.ID);
    }
  }
  ok(resp);
}

}  // namespace vq
