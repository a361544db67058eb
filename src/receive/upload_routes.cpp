#include "receive/upload_routes.h"

#include <memory>

#include "app/app.h"
#include "http/front.h"
#include "platform/beneath.h"
#include "platform/platform.h"
#include "receive/paths.h"
#include "receive/trust.h"
#include "receive/uploads.h"
#include "util/fspath.h"
#include "util/decimal.h"

namespace vq {

namespace {

struct startReq {
  std::string name;
  std::string relPath;
  std::int64_t size = 0;
  std::string senderName;
  std::string senderId;
};

bool isFinal(TransferStatus status) {
  return status == TransferStatus::Done || status == TransferStatus::Rejected || status == TransferStatus::Cancelled ||
         status == TransferStatus::Expired;
}

// The copy buffer of this connection's thread, made on its first chunk.
char* copyBuffer() {
  thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf = std::make_unique_for_overwrite<char[]>(kChunkCopyBuffer);
  return buf.get();
}

struct CopyResult {
  std::int64_t copied = 0;
  bool ok = true;
};

// Streams at most limit bytes of the body into the file: inside the kernel where the server
// can, else through the copy buffer, filled whole where the body allows so the file gets few
// large writes. Bytes that arrived before a failure are written.
CopyResult copyBody(http::BodyReader& body, int fd, std::int64_t limit) {
  CopyResult r;
  auto moved = body.readToFile(fd, static_cast<std::uint64_t>(limit));
  r.copied = static_cast<std::int64_t>(moved.written);
  if (moved.outcome != http::BodyToFile::Outcome::Unsupported) {
    r.ok = moved.outcome == http::BodyToFile::Outcome::Done;
    return r;
  }
  char* buf = copyBuffer();
  bool ended = false;
  while (r.copied < limit && !ended) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kChunkCopyBuffer, limit - r.copied));
    std::size_t filled = 0;
    bool broken = false;
    try {
      while (filled < want) {
        std::size_t n = body.read(buf + filled, want - filled);
        if (n == 0) {
          ended = true;
          break;
        }
        filled += n;
      }
    } catch (const http::BodyError&) {
      broken = true;
    }
    if (filled > 0 && !platform::writeAll(fd, buf, filled)) {
      r.ok = false;
      return r;
    }
    r.copied += static_cast<std::int64_t>(filled);
    if (broken) {
      r.ok = false;
      return r;
    }
  }
  return r;
}

// The one reply not written by writeJSON or fail: two members, no spaces, no line feed.
void notApproved(http::Response& resp, TransferStatus status) {
  resp.status = 403;
  resp.headers.set("Content-Type", http::kJsonType);
  json::Value v = json::Value::object();
  v["error"] = "not approved";
  v["status"] = toString(status);
  resp.write(json::dump(v));
}

// The upload an id names, as far as this requester may use it. A sender that gave no browser
// id is known by its address alone, and so is its upload id: anyone on the network who knows
// that address and the file's path and size could compute it. Such an upload answers only to
// its own address; to every other requester it does not exist. An upload keyed by a browser's
// id needs no such check: its id cannot be computed without that browser's secret id.
std::shared_ptr<upload> uploadFor(App& app, const std::string& id, const http::Request& req) {
  auto u = app.uploads.getUpload(id);
  if (!u) return u;
  std::string key;
  {
    std::lock_guard lock(u->mu);
    key = u->senderKey;
  }
  if (key.rfind("ip:", 0) == 0 && key != "ip:" + http::remoteHost(req.peer)) return nullptr;
  return u;
}

// What a route answers for an id it cannot use: the routes a sender calls while sending tell it
// to start again, the others only that there is no such upload.
constexpr std::string_view kUnknownUpload = "unknown upload";
constexpr std::string_view kUnknownUploadStartAgain = "unknown upload, call start again";

// The upload the id names for this requester, or nullptr after answering 404 with `unknown`.
std::shared_ptr<upload> withUpload(App& app, const std::string& id, const http::Request& req, http::Response& resp,
                                   std::string_view unknown) {
  auto u = uploadFor(app, id, req);
  if (!u) http::fail(resp, 404, unknown);
  return u;
}

}  // namespace

void handleUploadStart(App& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  startReq in;
  json::Field fields[] = {{"name", &in.name},
                          {"relPath", &in.relPath},
                          {"size", &in.size},
                          {"senderName", &in.senderName},
                          {"senderId", &in.senderId}};
  if (!http::decodeJSON(resp, req, fields)) return;
  const std::string& given = in.relPath.empty() ? in.name : in.relPath;
  // One reading of the receive folder serves the whole start, so the receive path stored is
  // relative to the folder the path was checked against.
  std::string dir = app.settings.getReceiveDir();
  auto joined = safeJoin(dir, sanitizeRel(given));
  // Every name is fitted to what the file system takes and kept out of the partial-file form;
  // a path deeper or longer than any real folder tree is refused before a folder is made.
  auto fitted = joined.ok() ? receivableRel(receivePath(dir, joined.path)) : std::nullopt;
  if (!fitted) {
    http::fail(resp, 400, "bad file name");
    return;
  }
  if (in.size < 0) {
    http::fail(resp, 400, "bad size");
    return;
  }
  if (auto freeBytes = platform::freeDiskSpace(dir); freeBytes && in.size > 0 && *freeBytes < in.size) {
    http::fail(resp, 507, "not enough free disk space on the receiving PC");
    return;
  }
  const std::string& relPath = *fitted;
  senderIdentity sender = identifySender(req.peer, in.senderId, in.senderName, kFileSenderNameChars);
  std::string id = uploadID(sender.key, relPath, in.size);

  auto found = app.uploads.findOrCreate(id);
  upload& u = *found.record;
  if (found.created || isFinal(u.status)) {
    u.relPath = relPath;
    u.size = in.size;
    u.senderName = sender.name;
    u.senderIP = sender.remoteHost;
    u.senderKey = sender.key;
    u.executable = isExecutableName(relPath);
    u.created = json::Time::now();
    u.createdSteady = app.clock.now();
    u.finalName.clear();
    u.status = approvalNeeded(app, sender.key) ? TransferStatus::Pending : TransferStatus::Approved;
  }
  std::int64_t received = 0;
  if (u.status == TransferStatus::Approved) {
    if (!preparePartial(app, u, id).ok()) {
      http::fail(resp, 500, "could not create file");
      return;
    }
    received = receivedBytes(app, u, id);
  } else if (u.status == TransferStatus::Pending) {
    received = receivedBytes(app, u, id);
  }
  json::Value v = json::Value::object();
  v["approvalTimeoutSec"] = kApprovalTimeoutSec;
  v["id"] = id;
  v["received"] = received;
  v["status"] = toString(u.status);
  http::writeJSON(resp, v);
}

void handleUploadStatus(App& app, http::Request& req, http::Response& resp) {
  std::string id = req.query("id");
  auto u = withUpload(app, id, req, resp, kUnknownUpload);
  if (!u) return;
  TransferStatus status;
  std::string finalName, relPath;
  std::int64_t size;
  {
    std::lock_guard lock(u->mu);
    status = u->status;
    finalName = u->finalName;
    relPath = u->relPath;
    size = u->size;
  }
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = finalName;
  v["received"] = receivedBytes(app, relPath, size, id);
  v["size"] = size;
  v["status"] = toString(status);
  http::writeJSON(resp, v);
}

void handleUploadChunk(App& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  std::string id = req.query("id");
  auto offsetText = req.queryValue("offset");
  auto offset = offsetText ? parseDecimalInt64(*offsetText) : std::nullopt;
  if (id.empty() || !offset || *offset < 0) {
    http::fail(resp, 400, "bad id/offset");
    return;
  }
  auto u = withUpload(app, id, req, resp, kUnknownUploadStartAgain);
  if (!u) return;
  // One chunk of an upload at a time: a second waits here and is then tested against the
  // partial file's size as the first left it.
  std::lock_guard writing(u->writeMu);
  platform::Handle file;
  std::int64_t size;
  {
    std::lock_guard lock(u->mu);
    auto joined = safeJoin(app.settings.getReceiveDir(), u->relPath);
    if (!joined.ok()) {
      http::fail(resp, 400, "bad path");
      return;
    }
    if (u->status != TransferStatus::Approved) {
      notApproved(resp, u->status);
      return;
    }
    // Never creates a folder: a chunk for a folder that is gone (or is a link now) fails.
    auto place = openPlace(app, u->relPath, id);
    if (place) file = place->folder.openForWrite(place->partName, true, false, 0644);
    if (!file) {
      http::fail(resp, 500, "could not open file");
      return;
    }
    auto onDisk = file.size();
    if (!onDisk) {
      http::fail(resp, 500, "could not stat file");
      return;
    }
    if (*offset != *onDisk) {
      // The sender lost track: it continues from the truth on disk.
      json::Value v = json::Value::object();
      v["received"] = *onDisk;
      v["resync"] = true;
      http::writeJSON(resp, v);
      return;
    }
    size = u->size;
  }
  // The record's mu is free again: status queries, the pending list and approvals of this
  // upload do not wait for the body, however slowly it comes. A cancel meanwhile unlinks the
  // file under us and the bytes go nowhere; a finish sees the file short and answers 409.
  if (!file.seek(*offset)) {
    http::fail(resp, 500, "seek failed");
    return;
  }
  req.body->setIdleLimit(app.uploads.chunkIdleLimit());
  CopyResult copied = copyBody(*req.body, file.fd(), std::max<std::int64_t>(0, size - *offset));
  // The chunk goes to the disk while the next one is on the wire, so the flush at finish, which
  // makes "done" true after a power cut, waits for little more than the last chunk.
  file.startWriteback(*offset, copied.copied);
  if (!copied.ok) {
    http::fail(resp, 500, "write failed");
    return;
  }
  json::Value v = json::Value::object();
  v["received"] = *offset + copied.copied;
  http::writeJSON(resp, v);
}

namespace {

// Moves the partial file to the first free name without ever replacing a file: when another
// finish or another program takes the chosen name first, the next free name is taken.
std::optional<std::string> movePartial(App& app, const UploadPlace& place) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = freeName(place.folder, place.finalName);
    if (!name) return std::nullopt;
    switch (place.folder.moveNoReplace(place.partName, *name)) {
      case platform::MoveResult::Moved:
        return name;
      case platform::MoveResult::TargetExists:
        continue;
      case platform::MoveResult::Failed:
        return std::nullopt;
      case platform::MoveResult::Unsupported: {
        // Only a plain rename is left: choosing and moving under one lock keeps two
        // finishes of this program from taking the same name.
        std::lock_guard lock(app.uploads.fallbackMoveLock());
        name = freeName(place.folder, place.finalName);
        if (!name || !place.folder.rename(place.partName, *name)) return std::nullopt;
        return name;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void handleUploadFinish(App& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  std::string id = req.query("id");
  auto u = withUpload(app, id, req, resp, kUnknownUploadStartAgain);
  if (!u) return;
  std::lock_guard lock(u->mu);
  std::string dir = app.settings.getReceiveDir();
  auto joined = safeJoin(dir, u->relPath);
  if (!joined.ok()) {
    http::fail(resp, 400, "bad path");
    return;
  }
  if (u->status != TransferStatus::Approved) {
    http::fail(resp, 403, std::string("not approved: ") + toString(u->status));
    return;
  }
  auto place = openPlace(app, u->relPath, id);
  auto have = place ? place->folder.regularSize(place->partName) : std::nullopt;
  // Folders made here for an empty file go again when the finish fails.
  platform::MadeFolders made;
  if (!have && u->size == 0) {
    // An empty file needs no chunk; its partial file may never have been made.
    if (!preparePartial(app, *u, id, &made).ok()) {
      http::fail(resp, 500, "could not create file");
      return;
    }
    place = openPlace(app, u->relPath, id);
    have = place ? place->folder.regularSize(place->partName) : std::nullopt;
  }
  if (!have) {
    // The folder is let go first: Windows cannot remove a folder that is held open.
    place.reset();
    made.remove();
    http::fail(resp, 404, "partial file missing");
    return;
  }
  if (*have != u->size) {
    http::fail(resp, 409, "incomplete: " + std::to_string(*have) + " of " + std::to_string(u->size) + " bytes");
    return;
  }
  // The bytes reach the disk before the file takes its final name, and the name after: a
  // power cut leaves a partial file to resume or a complete file, never an empty final one.
  std::optional<std::string> chosen;
  if (place->folder.syncFile(place->partName)) chosen = movePartial(app, *place);
  if (!chosen) {
    place.reset();
    made.remove();
    http::fail(resp, 500, "could not finish file");
    return;
  }
  // Windows warns before running what came from the network, as it does for a download.
  place->folder.markFromNetwork(*chosen);
  place->folder.touch(*chosen);
  place->folder.sync();
  u->status = TransferStatus::Done;
  u->finalName = *chosen;
  app.console.line("Received: " + u->finalName + " (" + std::to_string(u->size) + " bytes) from " + u->senderName);
  std::string chosenPath = fspath::join(fspath::dir(joined.path), *chosen);
  app.history.addHistory("file", receivePath(dir, chosenPath), u->size, "", u->senderName, json::Time::now());
  json::Value v = json::Value::object();
  v["name"] = u->finalName;
  v["ok"] = true;
  v["status"] = toString(TransferStatus::Done);
  http::writeJSON(resp, v);
}

void handleUploadCancel(App& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  std::string id = req.query("id");
  auto u = withUpload(app, id, req, resp, kUnknownUpload);
  if (!u) return;
  std::lock_guard lock(u->mu);
  removePartial(app, *u, id);
  u->status = TransferStatus::Cancelled;
  json::Value v = json::Value::object();
  v["ok"] = true;
  v["status"] = toString(TransferStatus::Cancelled);
  http::writeJSON(resp, v);
}

}  // namespace vq
