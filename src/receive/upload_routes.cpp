#include "receive/upload_routes.h"

#include <functional>
#include <memory>

#include "base/decimal.h"
#include "base/hex.h"
#include "http/digest_fields.h"
#include "http/front.h"
#include "platform/beneath.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "platform/time.h"
#include "receive/chunk_writer.h"
#include "receive/feature.h"
#include "receive/paths.h"
#include "receive/program_names.h"
#include "receive/trust.h"
#include "receive/uploads.h"

namespace vq {

namespace {

struct StartReq {
  std::string name;
  std::string relPath;
  std::int64_t size = 0;
  std::string senderName;
  std::string senderId;
  bool restart = false;  // the sender wants the partial file emptied: its bytes are not its file's
};

std::string hexOf(const platform::Sha256::Digest& d) { return hexLower(d.data(), d.size()); }

// Names are fitted to the disk the receive folder lies on, which may count them in bytes even
// where the system counts in UTF-16 units. A folder that cannot be opened (it is made later)
// is measured as the system measures.
NameMeasure measureOfReceiveFolder(const std::string& dir) {
  auto folder = platform::openBelow(dir, "", nullptr);
  return folder.ok() ? nameMeasureIn(*folder) : nativeNameMeasure();
}

// The copy buffer of this connection's thread, made on its first chunk.
char* copyBuffer() {
  thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf = std::make_unique_for_overwrite<char[]>(kChunkCopyBuffer);
  return buf.get();
}

struct CopyResult {
  std::int64_t copied = 0;  // bytes written to the file
  bool bodyOk = true;       // the body was read to its end (or to the limit)
  bool fileOk = true;       // the file took every byte handed to it
  int fileError = 0;        // why it did not: the system's error number
  bool ok() const { return bodyOk && fileOk; }
};

// Streams the body into the file at its current position (`at` bytes into it): at most limit
// bytes are written. While bytes flow, a writer from the pool works behind this thread, which
// only reads the network into its ring, each buffer filled whole where the body allows so the
// file gets few large writes: its threads write each buffer and report it to the window, add it
// to `running` and, with `whole`, add every byte of the body to that. With every writer lent
// out, this thread does the same itself through a small buffer, and takes a writer as soon as
// one is free. A body that brings no byte for `patience` gives its writer (or its small buffer)
// back, once all it handed is written, and waits holding neither. With `whole` the body is read
// to its end (bytes past the limit are hashed, not written), so its own digest can be checked.
// Bytes that arrived before a failure are written; once the file refuses a write, nothing more
// is read and `running` is not to be trusted.
CopyResult copyBody(http::BodyReader& body, WriterPool& writers, std::chrono::milliseconds patience,
                    const platform::Handle& file, std::int64_t at, std::int64_t limit, platform::Sha256& running,
                    platform::Sha256* whole, WriteWindow& window) {
  CopyResult r;
  FileWriteback target(file);
  std::int64_t taken = 0;  // body bytes read for the file
  bool ended = false;
  auto goesOn = [&] { return !ended && r.bodyOk && r.fileOk && (taken < limit || whole); };
  // The next read: what the file still takes, or (past that, for the chunk's hash) a buffer's worth.
  auto wanted = [&](std::size_t capacity) {
    return taken < limit
               ? static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(capacity), limit - taken))
               : capacity;
  };
  std::unique_ptr<char[]> solo;
  while (goesOn()) {
    bool paused = false;
    if (WriterPool::Lease lease = writers.tryTake()) {
      WriteBehind& writer = *lease;
      writer.begin({file.fd(), &running, &window, &target, at + r.copied, whole});
      // However this ends (an exception included), the writer finishes every piece it was handed
      // before the target, the hash and the window it writes to go away, and before it goes back.
      struct Drain {
        WriteBehind& writer;
        ~Drain() { writer.end(); }
      } drain{writer};
      solo.reset();
      while (goesOn() && !paused) {
        const std::size_t want = wanted(writer.bufferBytes());
        char* buf = writer.nextBuffer();
        std::size_t filled = 0;
        try {
          while (filled < want) {
            auto n = body.readWithin(buf + filled, want - filled, patience);
            if (!n) {
              paused = true;
              break;
            }
            if (*n == 0) {
              ended = true;
              break;
            }
            filled += *n;
          }
        } catch (const http::BodyError&) {
          r.bodyOk = false;
        }
        const std::size_t toFile = taken < limit ? filled : 0;
        const std::size_t toBody = whole ? filled : 0;
        if (toFile > 0 || toBody > 0) {
          if (!writer.hand(toFile, toBody)) break;  // the file refused a write: end() tells
          taken += static_cast<std::int64_t>(toFile);
        }
      }
      WrittenBehind written = writer.end();
      r.copied += written.written;
      if (!written.fileOk) {
        r.fileOk = false;
        r.fileError = written.error;
      }
    } else {
      if (!solo) solo = std::make_unique_for_overwrite<char[]>(kSoloCopyBuffer);
      std::size_t n = 0;
      try {
        auto got = body.readWithin(solo.get(), wanted(kSoloCopyBuffer), patience);
        if (!got) {
          paused = true;
        } else if (*got == 0) {
          ended = true;
        } else {
          n = *got;
        }
      } catch (const http::BodyError&) {
        r.bodyOk = false;
      }
      const std::size_t toFile = taken < limit ? n : 0;
      if (toFile > 0) {
        if (!platform::writeAll(file.fd(), solo.get(), toFile)) {
          r.fileOk = false;
          r.fileError = errno;
          break;
        }
        // The file took them: the running hash holds exactly what the file holds.
        running.update(solo.get(), toFile);
        r.copied += static_cast<std::int64_t>(toFile);
        taken += static_cast<std::int64_t>(toFile);
        window.wrote(target, at + r.copied);
      }
      if (whole && n > 0) whole->update(solo.get(), n);
    }
    if (paused) {
      // Holding neither a ring nor a buffer, the body is waited for within its idle limit.
      solo.reset();
      try {
        body.awaitBytes();
      } catch (const http::BodyError&) {
        r.bodyOk = false;
      }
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
std::shared_ptr<Upload> uploadFor(ReceiveContext& app, const std::string& id, const http::Request& req) {
  auto u = app.uploads.getUpload(id);
  if (!u) return u;
  std::string key;
  {
    LockGuard lock(u->mu);
    if (u->removed) return nullptr;  // pruned since it was looked up
    key = u->senderKey;
  }
  if (key.rfind("ip:", 0) == 0 && key != "ip:" + http::remoteHost(req.peer)) return nullptr;
  return u;
}

// What a route answers for an id it cannot use: the routes a sender calls while sending tell it
// to start again, the others only that there is no such upload.
constexpr std::string_view kUnknownUpload = "unknown upload";
constexpr std::string_view kUnknownUploadStartAgain = "unknown upload, call start again";

}  // namespace

namespace {

// A request's Idempotency-Key, or nullopt after answering 400 for one that cannot be a key.
std::optional<http::IdempotencyKey> jobKey(const http::Request& req, http::Response& resp) {
  auto key = http::idempotencyKeyOf(req.headers);
  if (!key.valid) {
    http::fail(resp, 400, "bad Idempotency-Key");
    return std::nullopt;
  }
  return key;
}

// The receipt of the job this request belongs to, when it carries a key that has one.
std::optional<Receipt> receiptOf(ReceiveContext& app, const http::IdempotencyKey& key, const std::string& id) {
  if (!key.present) return std::nullopt;
  return app.receipts.find(key.key, id);
}

// A job answered from a receipt that start-up found moved: the run that moved the file may have
// been killed before it wrote the file's history entry, which is written now if it is missing.
void recordIfUnsure(ReceiveContext& app, const Receipt& r) {
  if (!r.unsure) return;
  HistoryEntry e;
  e.Kind = "file";
  e.Name = r.path;
  e.Size = r.size;
  e.From = r.from;
  e.At = r.at;
  e.Verified = r.verified;
  e.Sha256 = r.sha256;
  app.history.addHistoryOnce(e);
  app.receipts.sure(r.key, r.id);
}

// The start of a job that finished already answers as its finish did; no file is touched.
void answerStartFromReceipt(http::Response& resp, const std::string& id, const Receipt& r) {
  json::Value v = json::Value::object();
  v["approvalTimeoutSec"] = kApprovalTimeoutSec;
  v["id"] = id;
  v["name"] = r.name;
  v["received"] = r.size;
  v["sha256"] = r.sha256;
  v["status"] = toString(TransferStatus::Done);
  http::writeJSON(resp, v);
}

void answerFinished(http::Response& resp, const std::string& name, const std::string& sha256) {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["ok"] = true;
  v["sha256"] = sha256;
  v["status"] = toString(TransferStatus::Done);
  http::writeJSON(resp, v);
}

// A put's reply: its finish's, with the bytes the file holds.
void answerPut(http::Response& resp, const std::string& name, std::int64_t size, const std::string& sha256) {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["ok"] = true;
  v["received"] = size;
  v["sha256"] = sha256;
  v["status"] = toString(TransferStatus::Done);
  http::writeJSON(resp, v);
}

// The digest of the partial file's first `received` bytes, for a sender that wants to know
// whether they are its own file's before it goes on. Left out while a chunk of the upload is
// being written (the count is moving under it) or when the file cannot be read.
std::optional<std::string> receivedDigest(ReceiveContext& app, Upload& u, const std::string& id, std::int64_t received,
                                          const std::string& relPath, std::uint64_t partGen) {
  std::unique_lock writing(u.writeMu, std::try_to_lock);
  if (!writing.owns_lock()) return std::nullopt;
  u.writeMu.assertHeld();
  std::string dir = app.settings.getReceiveDir();
  auto place = openPlaceIn(dir, relPath, id);
  if (!place.ok() || place->folder.regularSize(place->partName) != received) return std::nullopt;
  if (!hashPartialTo(u, {*place, received, partGen, dir}, copyBuffer(), kChunkCopyBuffer)) return std::nullopt;
  return hexOf(u.hash.state.digest());
}

// A file of a job that waits or is approved, as this requester may use it: a job whose device
// gave no browser id answers only to its own address, as such an upload does.
std::optional<JobFileView> jobFileFor(ReceiveContext& app, const std::string& id, const http::Request& req) {
  auto fileId = jobFileId(id);
  if (!fileId) return std::nullopt;
  auto f = app.uploads.jobs().fileOf(*fileId, app.clock.now());
  if (!f) return std::nullopt;
  if (f->peer.key.rfind("ip:", 0) == 0 && f->peer.key != "ip:" + http::remoteHost(req.peer)) return std::nullopt;
  return f;
}

// The key a file's receipt is kept under: its job's for a file of a job, whatever the request
// carries (a job's files are exactly-once by their job's key); the request's otherwise.
http::IdempotencyKey receiptKey(const http::IdempotencyKey& given, const std::optional<JobFileView>& f) {
  if (!f) return given;
  http::IdempotencyKey k;
  k.present = true;
  k.key = f->jobKey;
  return k;
}

// Closes the transfer of a job's file when no chunk is writing it: its record goes, its bytes
// stay on the disk for its next chunk.
void closeIfIdle(ReceiveContext& app, const std::string& id, const std::string& job) {
  auto u = app.uploads.getUpload(id);
  if (!u) return;
  std::unique_lock writing(u->writeMu, std::try_to_lock);
  if (!writing.owns_lock()) return;
  LockGuard lock(u->mu);
  if (!u->removed && u->job == job) app.uploads.remove(id, *u);
}

// The record of a job's file, made when its transfer begins (its job approved): it holds no
// places of its own and follows its job. Past kMaxOpenJobFiles the job's oldest idle one goes.
std::shared_ptr<Upload> openJobFile(ReceiveContext& app, const std::string& id, const JobFileView& f) {
  auto found = app.uploads.findOrCreate(id);
  Upload& u = *found.record;
  u.mu.assertHeld();  // by found.lock, until it is let go below
  const auto now = app.clock.now();
  if (found.created) {
    app.uploads.adoptForJob(u, f.jobId, f.jobKey);
    u.relPath = f.relPath;
    u.size = f.size;
    u.senderName = f.peer.name;
    u.senderIP = f.peer.ip;
    u.senderKey = f.peer.key;
    u.executable = f.executable;
    u.created = platform::localTimeNow();
    u.createdSteady = now;
    ++u.partGen;
    app.uploads.setStatus(u, TransferStatus::Approved, now);
  }
  u.lastUsed = now;
  found.lock.unlock();
  if (found.created) {
    if (auto oldest = app.uploads.jobs().opened(f.jobId, *jobFileId(id), kMaxOpenJobFiles)) {
      closeIfIdle(app, jobFileIdText(*oldest), f.jobId);
    }
  }
  return found.record;
}

// The upload an id names for this requester: its record, or (for a file of a job) the file,
// with its record made now when open is asked and its job is approved.
struct Target {
  std::shared_ptr<Upload> record;
  std::optional<JobFileView> jobFile;
};

Target targetFor(ReceiveContext& app, const std::string& id, const http::Request& req, bool open) {
  Target t;
  t.record = uploadFor(app, id, req);
  if (t.record) return t;
  t.jobFile = jobFileFor(app, id, req);
  if (t.jobFile && open && t.jobFile->status == TransferStatus::Approved) t.record = openJobFile(app, id, *t.jobFile);
  return t;
}

// The status a file of a job without a record answers with: its job's, or done.
TransferStatus statusOf(const JobFileView& f) {
  return f.state == JobFileState::Done ? TransferStatus::Done : f.status;
}

}  // namespace

void handleUploadStart(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  auto requestKey = jobKey(req, resp);
  if (!requestKey) return;
  StartReq in;
  json::Field fields[] = {{"name", &in.name},         {"relPath", &in.relPath},
                          {"size", &in.size},         {"senderName", &in.senderName},
                          {"senderId", &in.senderId}, {"restart", &in.restart}};
  if (!http::decodeJSON(resp, req, fields)) return;
  const std::string& given = in.relPath.empty() ? in.name : in.relPath;
  // One reading of the receive folder serves the whole start, so the receive path stored is
  // relative to the folder the path was checked against.
  std::string dir = app.settings.getReceiveDir();
  auto joined = safeJoin(dir, sanitizeRel(given));
  // Every name is fitted to what the file system takes and kept out of the partial-file form;
  // a path deeper or longer than any real folder tree is refused before a folder is made.
  auto fitted = joined.ok() ? receivableRel(receivePath(dir, *joined), measureOfReceiveFolder(dir)) : std::nullopt;
  if (!fitted) {
    http::fail(resp, 400, "bad file name");
    return;
  }
  if (in.size < 0) {
    http::fail(resp, 400, "bad size");
    return;
  }
  const std::string& relPath = *fitted;
  SenderIdentity sender = identifySender(req.peer, in.senderId, in.senderName, kFileSenderNameChars);
  std::string id = uploadID(sender.key, relPath, in.size);
  // A file of a job follows its job: it asks no approval of its own, and its receipt is kept
  // under its job's key.
  auto jobFile = jobFileFor(app, id, req);
  const http::IdempotencyKey key = receiptKey(*requestKey, jobFile);
  // A job that finished already is answered before the free space is asked: its own file now
  // takes that space, and a retry after a lost reply must not be told the disk is full.
  auto receipt = receiptOf(app, key, id);
  if (!receipt) {
    if (auto freeBytes = platform::freeDiskSpace(dir); freeBytes && in.size > 0 && *freeBytes < in.size) {
      http::fail(resp, 507, "not enough free disk space on the receiving PC");
      return;
    }
  }

  // A device that starts and cancels (or finishes empty files) without end leaves a finished
  // record per request; past the bound the oldest go now rather than at the next sweep.
  if (app.uploads.finishedCount() > kMaxFinishedUploads) pruneUploads(app, app.clock.now());
  // A receive folder deleted while the program runs is made again, as start-up makes it, so
  // this and every later upload have somewhere to go.
  if (!receipt && !keepReceiveFolder(app, dir)) {
    http::fail(resp, 500, "could not create file");
    return;
  }
  if (jobFile && !receipt) {
    if (jobFile->status == TransferStatus::Approved) {
      (void)openJobFile(app, id, *jobFile);
    } else {
      // Its job waits: the bytes already here are reported; nothing is made or emptied but on
      // a restart.
      if (in.restart) {
        if (auto place = openPlaceIn(dir, relPath, id); place.ok()) place->folder.remove(place->partName);
      }
      json::Value v = json::Value::object();
      v["approvalTimeoutSec"] = kApprovalTimeoutSec;
      v["id"] = id;
      v["received"] = receivedBytes(app, relPath, in.size, id);
      v["status"] = toString(jobFile->status);
      http::writeJSON(resp, v);
      return;
    }
  }
  if (jobFile && receipt) {
    recordIfUnsure(app, *receipt);
    answerStartFromReceipt(resp, id, *receipt);
    return;
  }

  // Emptying the partial file waits for a chunk of this upload that is being written, so no
  // byte of it lands in the emptied file.
  auto found = app.uploads.findOrCreate(id, in.restart && !receipt);
  Upload& u = *found.record;
  u.mu.assertHeld();  // by found.lock, until it is let go below
  // Looked at again with the record held: a finish of this job that was under way has made its
  // receipt by now.
  if (!receipt) receipt = receiptOf(app, key, id);
  // Called only while found.lock holds u.mu.
  auto reset = [&](TransferStatus status) NO_THREAD_SAFETY_ANALYSIS {
    u.relPath = relPath;
    u.size = in.size;
    u.senderName = sender.name;
    u.senderIP = sender.remoteHost;
    u.senderKey = sender.key;
    u.executable = isExecutableName(relPath);
    u.created = platform::localTimeNow();
    u.createdSteady = app.clock.now();
    u.finalName.clear();
    u.sha256.clear();
    ++u.partGen;
    app.uploads.setStatus(u, status, u.createdSteady);
  };
  if (receipt) {
    // A receiver that restarted knows the upload again, as done, so its status says so too.
    if (found.created) {
      reset(TransferStatus::Done);
      u.finalName = receipt->name;
      u.sha256 = receipt->sha256;
    }
    recordIfUnsure(app, *receipt);
    answerStartFromReceipt(resp, id, *receipt);
    return;
  }
  if (found.created || isFinal(u.status)) {
    const TransferStatus status =
        approvalNeeded(app, sender.key, sender.remoteHost) ? TransferStatus::Pending : TransferStatus::Approved;
    // A new upload takes a place under its sender's bounds; a resumed one has its place already.
    auto admitted = app.uploads.admit(u, sender.remoteHost, http::isLoopbackAddress(sender.remoteHost), status);
    if (admitted != UploadTable::Admission::Admitted) {
      // A record made for this start alone goes again; an old one keeps its final status.
      if (found.created) app.uploads.remove(id, u);
      http::fail(resp, 429, admitted == UploadTable::Admission::TooManyWaiting ? kTooManyWaiting : kTooManyUnfinished);
      return;
    }
    reset(status);
  }
  u.lastUsed = app.clock.now();
  if (in.restart) {
    // A pending upload has no partial file it may keep; an approved one gets an empty one below.
    if (u.status == TransferStatus::Pending) {
      removePartial(app, u, id);
    } else if (auto place = openPlaceIn(dir, u.relPath, id); place.ok() && !place->folder.isFree(place->partName)) {
      ++u.partGen;
      if (!place->folder.openForWrite(place->partName, false, true, 0644)) {
        http::fail(resp, 500, "could not create file");
        return;
      }
    }
  }
  std::int64_t received = 0;
  if (u.status == TransferStatus::Approved) {
    if (Status prepared = preparePartial(app, u, id); !prepared.ok()) {
      reportReceiveFailure(app, u.relPath, prepared);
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
  const TransferStatus status = u.status;
  const std::string storedPath = u.relPath;
  const std::uint64_t partGen = u.partGen;
  // The record is let go before the prefix is hashed: after a restart that may read gigabytes,
  // and the status queries and the pending list of this upload need not wait for it.
  found.lock.unlock();
  if (found.writeLock.owns_lock()) found.writeLock.unlock();
  if (received > 0) {
    if (auto digest = receivedDigest(app, u, id, received, storedPath, partGen)) v["receivedSha256"] = *digest;
  }
  v["status"] = toString(status);
  http::writeJSON(resp, v);
}

void handleUploadStatus(ReceiveContext& app, http::Request& req, http::Response& resp) {
  std::string id = req.query("id");
  Target t = targetFor(app, id, req, false);
  if (!t.record && !t.jobFile) {
    http::fail(resp, 404, kUnknownUpload);
    return;
  }
  TransferStatus status;
  std::string finalName, relPath, sha256;
  std::int64_t size;
  if (t.record) {
    LockGuard lock(t.record->mu);
    status = t.record->status;
    finalName = t.record->finalName;
    relPath = t.record->relPath;
    size = t.record->size;
    sha256 = t.record->sha256;
  } else {
    // A file of a job with no transfer open: its job's status, or what its receipt says.
    status = statusOf(*t.jobFile);
    relPath = t.jobFile->relPath;
    size = t.jobFile->size;
    if (status == TransferStatus::Done) {
      if (auto r = app.receipts.find(t.jobFile->jobKey, id)) {
        finalName = r->name;
        sha256 = r->sha256;
      }
    }
  }
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = finalName;
  v["received"] = receivedBytes(app, relPath, size, id);
  if (status == TransferStatus::Done && !sha256.empty()) v["sha256"] = sha256;
  v["size"] = size;
  v["status"] = toString(status);
  http::writeJSON(resp, v);
}

namespace {

// What writing a body into a partial file left: the reply is written already (a failure, a
// resync), or the bytes are in and the file is still open for what follows.
struct Written {
  bool answered = true;
  std::int64_t received = 0;  // the partial file's size now
  std::optional<UploadPlace> place;
  platform::Handle file;
  std::string dir;
};

// The chunk's part of a chunk and of a put: checks the record, opens the partial file (for a file
// of a job, making it and its folders when missing: its first bytes make it), answers a resync
// at another offset, and copies the body at offset, checked against its digest when it has one.
// The caller holds u.writeMu for the whole of it.
Written writeBody(ReceiveContext& app, http::Request& req, http::Response& resp, Upload& u, const std::string& id,
                  std::int64_t offset, const http::DigestField& digest) REQUIRES(u.writeMu) {
  const bool checked = digest.kind == http::DigestField::Kind::Sha256;
  Written w;
  std::int64_t size;
  std::uint64_t partGen;
  std::string relPath;
  platform::MadeFolders made;
  {
    LockGuard lock(u.mu);
    w.dir = app.settings.getReceiveDir();
    if (!safeJoin(w.dir, u.relPath).ok()) {
      http::fail(resp, 400, "bad path");
      return w;
    }
    if (u.status != TransferStatus::Approved) {
      notApproved(resp, u.status);
      return w;
    }
    // Never creates a folder for a file sent alone: a chunk for a folder that is gone (or is a
    // link now) fails. A job's file has nothing made until its first bytes come.
    const bool ofJob = !u.job.empty();
    if (auto opened = openPlaceIn(w.dir, u.relPath, id, ofJob ? &made : nullptr); opened.ok()) {
      w.place = std::move(*opened);
      w.file = w.place->folder.openForWrite(w.place->partName, true, false, ofJob ? 0666 : 0644);
    }
    if (!w.file) {
      if (w.place) w.place->folder = platform::Folder();
      made.remove();
      http::fail(resp, 500, "could not open file");
      return w;
    }
    auto onDisk = w.file.size();
    if (!onDisk) {
      http::fail(resp, 500, "could not stat file");
      return w;
    }
    if (offset != *onDisk) {
      // The sender lost track: it continues from the truth on disk.
      json::Value v = json::Value::object();
      v["received"] = *onDisk;
      v["resync"] = true;
      http::writeJSON(resp, v);
      return w;
    }
    size = u.size;
    partGen = u.partGen;
    relPath = u.relPath;
    u.lastUsed = app.clock.now();
  }
  // Folders made for a job's file are flushed into their parents once, when they are made.
  app.uploads.flushes().flushMade(made);
  // The record's mu is free again: status queries, the pending list and approvals of this
  // upload do not wait for the body, however slowly it comes. A cancel meanwhile unlinks the
  // file under us and the bytes go nowhere; a finish sees the file short and answers 409.
  if (!w.file.seek(offset)) {
    http::fail(resp, 500, "seek failed");
    return w;
  }
  // The running hash stands at the chunk's offset before the body is read; after a restart, a
  // resync or a cut-back it is hashed again from the disk. Should the file not read back, the
  // chunk is still taken and the hash is left unknown until a finish needs it.
  RunningHash& hash = u.hash;
  const bool hashed = hashPartialTo(u, {*w.place, offset, partGen, w.dir}, copyBuffer(), kChunkCopyBuffer);
  // The state at the chunk's start, to go back to when the chunk is cut back.
  std::optional<platform::Sha256> before;
  std::optional<platform::Sha256> body;
  if (checked) {
    before.emplace(hash.state);
    body.emplace();
  }
  req.body->setIdleLimit(app.uploads.chunkIdleLimit());
  WriteWindow& window = u.window;
  window.begin(offset, app.uploads.writeWindowLimits());
  CopyResult copied = copyBody(*req.body, app.uploads.writers(), app.uploads.ringPatience(), w.file, offset,
                               std::max<std::int64_t>(0, size - offset), hash.state, body ? &*body : nullptr, window);
  // A checked chunk stands whole or not at all: when its body is cut short or does not match
  // its digest, the file goes back to where the chunk began, so every byte on disk was checked.
  // Writeback of its first pieces may be under way; cutting the file waits for it.
  bool mismatch = checked && copied.ok() && body->digest() != digest.sha256;
  // The reply's text is fixed; why the file refused the bytes (a full disk, an I/O error) goes to
  // the console of this PC, where the user can mend it. A body that broke off is the sender's
  // affair and is not told there.
  if (!copied.fileOk) {
    reportReceiveFailure(
        app, relPath,
        Status::failure("could not write " + w.place->partName + ": " + platform::errorText(copied.fileError)));
  }
  if (checked && (!copied.ok() || mismatch)) {
    bool cutBack = true;
    if (auto now = w.file.size(); !now || (*now > offset && !w.file.truncate(offset))) cutBack = false;
    // Even when the cut failed: the window then waits on a few bytes that are not there.
    window.cutBack(offset);
    hash.state = *before;
    hash.at = hashed && cutBack ? offset : -1;
    if (mismatch) {
      // The one error reply with a second member: where the sender resends from.
      json::Value v = json::Value::object();
      v["error"] = "chunk digest mismatch";
      v["received"] = offset;
      http::writeJSON(resp, v);
      resp.status = 400;
    } else {
      http::fail(resp, 500, "write failed");
    }
    return w;
  }
  // The hash holds exactly the bytes the file took, unless a write failed: then either may hold
  // bytes the other does not.
  hash.at = hashed && copied.fileOk ? offset + copied.copied : -1;
  // The chunk's tail goes to the disk while the next chunk is on the wire, so the flush at
  // finish, which makes "done" true after a power cut, waits for little more than the last one.
  FileWriteback target(w.file);
  window.startRest(target);
  if (!copied.ok()) {
    http::fail(resp, 500, "write failed");
    return w;
  }
  w.answered = false;
  w.received = offset + copied.copied;
  return w;
}

// The id and offset of a chunk or put, and the digest of its body; nullopt after answering.
struct BodyRequest {
  std::string id;
  std::int64_t offset = 0;
  http::DigestField digest;
};

std::optional<BodyRequest> bodyRequest(const http::Request& req, http::Response& resp) {
  BodyRequest b;
  b.id = req.query("id");
  auto offsetText = req.queryValue("offset");
  auto offset = offsetText ? parseDecimalInt64(*offsetText) : std::nullopt;
  if (b.id.empty() || !offset || *offset < 0) {
    http::fail(resp, 400, "bad id/offset");
    return std::nullopt;
  }
  b.offset = *offset;
  b.digest = http::digestOf(req.headers, "Content-Digest");
  if (b.digest.kind == http::DigestField::Kind::Bad) {
    http::fail(resp, 400, "bad digest");
    return std::nullopt;
  }
  return b;
}

}  // namespace

void handleUploadChunk(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  auto b = bodyRequest(req, resp);
  if (!b) return;
  Target t = targetFor(app, b->id, req, true);
  if (!t.record) {
    if (t.jobFile) {
      notApproved(resp, statusOf(*t.jobFile));
    } else {
      http::fail(resp, 404, kUnknownUploadStartAgain);
    }
    return;
  }
  Upload& u = *t.record;
  // One chunk of an upload at a time: a second waits here and is then tested against the
  // partial file's size as the first left it. The running hash goes with this lock.
  LockGuard writing(u.writeMu);
  Written w = writeBody(app, req, resp, u, b->id, b->offset, b->digest);
  if (w.answered) return;
  json::Value v = json::Value::object();
  v["received"] = w.received;
  http::writeJSON(resp, v);
}
namespace {

// Moves the partial file to the first free name without ever replacing a file: when another
// finish or another program takes the chosen name first, the next free name is taken. Each name
// is shown to beforeMove just before the file is moved there; when it refuses, the file is not
// moved. The name taken, or why none was.
StatusOr<std::string> movePartial(ReceiveContext& app, const UploadPlace& place,
                                  const std::function<Status(const std::string&)>& beforeMove) {
  const Status noFreeName = Status::failure("no free name for " + place.finalName);
  auto moveFailed = [&](const std::string& name) {
    return Status::failure("move " + place.partName + " to " + name + ": " + platform::errorText(errno));
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = freeName(place.folder, place.finalName);
    if (!name) return noFreeName;
    if (Status ready = beforeMove(*name); !ready.ok()) return ready;
    switch (place.folder.moveNoReplace(place.partName, *name)) {
      case platform::MoveResult::Moved: return *name;
      case platform::MoveResult::TargetExists: continue;
      case platform::MoveResult::Failed: return moveFailed(*name);
      case platform::MoveResult::Unsupported: {
        // Only a plain rename is left: choosing and moving under one lock keeps two
        // finishes of this program from taking the same name.
        std::lock_guard lock(app.uploads.fallbackMoveLock());
        name = freeName(place.folder, place.finalName);
        if (!name) return noFreeName;
        if (Status ready = beforeMove(*name); !ready.ok()) return ready;
        if (!place.folder.rename(place.partName, *name)) return moveFailed(*name);
        return *name;
      }
    }
  }
  return Status::failure("every name for " + place.finalName + " was taken while moving");
}

}  // namespace

namespace {

// How a finish is asked for: under which key its receipt is kept, the file's digest as the
// sender gave it, and (for a put) the partial file still open from its bytes.
struct FinishAsk {
  const http::IdempotencyKey& key;
  const http::DigestField& fileDigest;
  const platform::Handle* file = nullptr;
  bool put = false;
  platform::MadeFolders* made = nullptr;  // folders made for an empty file, gone again on failure
};

// Moves a whole partial file (have bytes) to a free final name and answers. The caller holds
// u.writeMu and u.mu, checked the path and the status, and opened the place.
void finishFile(ReceiveContext& app, http::Response& resp, Upload& u, const std::string& id, const std::string& dir,
                UploadPlace& place, std::int64_t have, const FinishAsk& ask) REQUIRES(u.mu, u.writeMu) {
  auto failMade = [&](int status, const std::string& message) {
    // The folder is let go first: Windows cannot remove a folder that is held open.
    place.folder = platform::Folder();
    if (ask.made) ask.made->remove();
    http::fail(resp, status, message);
  };
  if (have != u.size) {
    http::fail(resp, 409, "incomplete: " + std::to_string(have) + " of " + std::to_string(u.size) + " bytes");
    return;
  }
  // The receiver's own digest of the whole file, before the file takes a name: normally the
  // running hash already stands at the end; otherwise the file is read again.
  if (!hashPartialTo(u, {place, u.size, u.partGen, dir}, copyBuffer(), kChunkCopyBuffer)) {
    failMade(500, "could not finish file");
    return;
  }
  const platform::Sha256::Digest digest = u.hash.state.digest();
  const bool verified = ask.fileDigest.kind == http::DigestField::Kind::Sha256;
  if (verified && ask.fileDigest.sha256 != digest) {
    // The partial file stays as it is and the upload stays approved: the sender may send the
    // file again from zero (a start with "restart") and finish once more.
    failMade(400, "file digest mismatch");
    return;
  }
  const std::string sha256 = hexOf(digest);
  const json::Time now = platform::localTimeNow();
  const std::string folderPath = fspath::dir(*safeJoin(dir, u.relPath));
  // The receipt (with a job key) and the history entry are on the disk, in one record, before
  // the file takes its name: a receiver killed between the move and its reply still answers the
  // sender's retry with this file, and lists it. A receipt that cannot be saved (the settings
  // folder's disk is full) keeps the file from its name: a finish answered "done" without it
  // would, after a restart, let the sender's retry make a second copy. Called by movePartial
  // while this finish holds u.mu, once per name tried: a name taken meanwhile records anew.
  bool receiptRefused = false;
  std::optional<Arrival> arrival;
  auto beforeMove = [&](const std::string& name) NO_THREAD_SAFETY_ANALYSIS {
    if (arrival) app.history.notArrived(arrival->seq);
    arrival.reset();
    Receipt r;
    r.key = ask.key.present ? ask.key.key : std::string();
    r.id = id;
    r.folder = dir;
    r.path = receivePath(dir, fspath::join(folderPath, name));
    r.name = name;
    r.size = u.size;
    r.sha256 = sha256;
    r.at = now;
    r.from = u.senderName;
    r.verified = verified;
    r.moving = place.partName;
    r.job = !u.job.empty();
    auto saved = app.receipts.beforeMove(std::move(r));
    receiptRefused = !saved.ok();
    if (!saved.ok()) return saved.status();
    arrival = *saved;
    return Status();
  };
  // The bytes reach the disk before the file takes its final name, and the name after: a
  // power cut leaves a partial file to resume or a complete file, never an empty final one. A
  // put flushes through the file it wrote.
  const bool flushed = ask.file ? ask.file->sync() : place.folder.syncFile(place.partName);
  StatusOr<std::string> chosen =
      flushed ? movePartial(app, place, beforeMove)
              : StatusOr<std::string>(Status::failure("flush " + place.partName + ": " + platform::errorText(errno)));
  if (!chosen.ok()) {
    if (ask.key.present) app.receipts.forget(ask.key.key, id);
    if (arrival) app.history.notArrived(arrival->seq);
    reportReceiveFailure(app, u.relPath, chosen.status());
    // The file stays whole under its partial name and the upload approved: a finish sent again
    // once there is room takes it.
    if (receiptRefused) {
      failMade(507, kReceiptNotSaved);
    } else {
      failMade(500, "could not finish file");
    }
    return;
  }
  if (ask.key.present) app.receipts.moved(ask.key.key, id);
  // Windows warns before running what came from the network, as it does for a download.
  place.folder.markFromNetwork(*chosen);
  place.folder.touch(*chosen);
  // The name is on the disk before the reply says "done"; the finishes that moved into this
  // folder meanwhile share the flush.
  (void)app.uploads.flushes().flush(place.folder);
  const auto steadyNow = app.clock.now();
  app.uploads.setStatus(u, TransferStatus::Done, steadyNow);
  u.finalName = *chosen;
  u.sha256 = sha256;
  app.console.line("Received: " + u.finalName + " (" + std::to_string(u.size) + " bytes) from " + u.senderName);
  HistoryEntry entry{
      "file", receivePath(dir, fspath::join(folderPath, *chosen)), u.size, "", u.senderName, now, verified, sha256};
  app.history.arrived(entry, arrival ? arrival->seq : 0, arrival && arrival->durable);
  if (!u.job.empty()) {
    // A job's file that arrived needs no record: its job knows it is done, its receipt the rest.
    if (auto fileId = jobFileId(id)) app.uploads.jobs().fileDone(u.job, *fileId, steadyNow);
    app.uploads.remove(id, u);
  }
  if (ask.put) {
    answerPut(resp, u.finalName, u.size, sha256);
  } else {
    answerFinished(resp, u.finalName, sha256);
  }
}

// A file of a job that has no record answers a finish or a put as a record in its job's status
// would; false when the id names nothing this requester may use (nothing answered).
bool answerWithoutRecord(http::Response& resp, const Target& t, bool hand) {
  if (!t.jobFile) return false;
  const TransferStatus s = statusOf(*t.jobFile);
  if (hand) {
    notApproved(resp, s);
  } else {
    http::fail(resp, 403, std::string("not approved: ") + toString(s));
  }
  return true;
}

}  // namespace

void handleUploadFinish(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  auto requestKey = jobKey(req, resp);
  if (!requestKey) return;
  std::string id = req.query("id");
  const http::IdempotencyKey key = receiptKey(*requestKey, jobFileFor(app, id, req));
  // A retried finish of a job that finished already (its reply was lost, perhaps with the
  // receiver restarted since) answers as that finish did.
  if (auto receipt = receiptOf(app, key, id)) {
    recordIfUnsure(app, *receipt);
    answerFinished(resp, receipt->name, receipt->sha256);
    return;
  }
  const http::DigestField fileDigest = http::digestOf(req.headers, "Repr-Digest");
  if (fileDigest.kind == http::DigestField::Kind::Bad) {
    http::fail(resp, 400, "bad digest");
    return;
  }
  Target t = targetFor(app, id, req, true);
  if (!t.record) {
    if (!answerWithoutRecord(resp, t, false)) http::fail(resp, 404, kUnknownUploadStartAgain);
    return;
  }
  auto& u = t.record;
  // The file's digest comes from the running hash, which goes with the chunk lock. Order:
  // writeMu, then mu. A finish waits for a chunk of its upload still being written.
  LockGuard writing(u->writeMu);
  // Before the record is held: hashing a file again after a restart reads all of it, and the
  // status queries and the pending list of this upload need not wait for that.
  {
    std::string relPath, dir = app.settings.getReceiveDir();
    std::int64_t size;
    std::uint64_t partGen;
    {
      LockGuard lock(u->mu);
      relPath = u->relPath;
      size = u->size;
      partGen = u->partGen;
    }
    auto place = openPlaceIn(dir, relPath, id);
    if (place.ok() && place->folder.regularSize(place->partName) == size) {
      (void)hashPartialTo(*u, {*place, size, partGen, dir}, copyBuffer(), kChunkCopyBuffer);
    }
  }
  LockGuard lock(u->mu);
  // A finish of this job that ran while this one waited has made its receipt.
  if (auto receipt = receiptOf(app, key, id)) {
    recordIfUnsure(app, *receipt);
    answerFinished(resp, receipt->name, receipt->sha256);
    return;
  }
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
  // Folders made here for an empty file go again when the finish fails.
  platform::MadeFolders made;
  auto place = openPlaceIn(dir, u->relPath, id);
  auto have = place.ok() ? place->folder.regularSize(place->partName) : std::nullopt;
  if (!have && u->size == 0) {
    // An empty file needs no chunk; its partial file may never have been made.
    if (Status prepared = preparePartial(app, *u, id, &made); !prepared.ok()) {
      reportReceiveFailure(app, u->relPath, prepared);
      http::fail(resp, 500, "could not create file");
      return;
    }
    place = openPlaceIn(dir, u->relPath, id);
    have = place.ok() ? place->folder.regularSize(place->partName) : std::nullopt;
  }
  if (!have) {
    if (place.ok()) place->folder = platform::Folder();
    made.remove();
    http::fail(resp, 404, "partial file missing");
    return;
  }
  finishFile(app, resp, *u, id, dir, *place, *have, FinishAsk{key, fileDigest, nullptr, false, &made});
}

void handleUploadPut(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  auto b = bodyRequest(req, resp);
  if (!b) return;
  const http::DigestField fileDigest = http::digestOf(req.headers, "Repr-Digest");
  if (fileDigest.kind == http::DigestField::Kind::Bad) {
    http::fail(resp, 400, "bad digest");
    return;
  }
  auto requestKey = jobKey(req, resp);
  if (!requestKey) return;
  const std::string& id = b->id;
  const http::IdempotencyKey key = receiptKey(*requestKey, jobFileFor(app, id, req));
  // The file is here already (the reply to its put was lost): answered as that put was, and
  // nothing is written.
  if (auto receipt = receiptOf(app, key, id)) {
    recordIfUnsure(app, *receipt);
    answerPut(resp, receipt->name, receipt->size, receipt->sha256);
    return;
  }
  Target t = targetFor(app, id, req, true);
  if (!t.record) {
    if (!answerWithoutRecord(resp, t, true)) http::fail(resp, 404, kUnknownUploadStartAgain);
    return;
  }
  Upload& u = *t.record;
  LockGuard writing(u.writeMu);
  Written w = writeBody(app, req, resp, u, id, b->offset, b->digest);
  if (w.answered) return;
  LockGuard lock(u.mu);
  // A put of this file that ran while this one waited has made its receipt.
  if (auto receipt = receiptOf(app, key, id)) {
    recordIfUnsure(app, *receipt);
    answerPut(resp, receipt->name, receipt->size, receipt->sha256);
    return;
  }
  if (!safeJoin(w.dir, u.relPath).ok()) {
    http::fail(resp, 400, "bad path");
    return;
  }
  // Cancelled while its body came.
  if (u.status != TransferStatus::Approved) {
    http::fail(resp, 403, std::string("not approved: ") + toString(u.status));
    return;
  }
  auto have = w.file.size();
  if (!have) {
    http::fail(resp, 500, "could not stat file");
    return;
  }
  finishFile(app, resp, u, id, w.dir, *w.place, *have, FinishAsk{key, fileDigest, &w.file, true, nullptr});
}

void handleUploadCancel(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  std::string id = req.query("id");
  Target t = targetFor(app, id, req, false);
  if (!t.record && !t.jobFile) {
    http::fail(resp, 404, kUnknownUpload);
    return;
  }
  if (t.record) {
    Upload& u = *t.record;
    LockGuard lock(u.mu);
    removePartial(app, u, id);
    app.uploads.setStatus(u, TransferStatus::Cancelled, app.clock.now());
    // A job's file stays in its job: its record goes, and its next bytes begin it anew.
    if (!u.job.empty()) app.uploads.remove(id, u);
  } else if (auto place = openPlace(app, t.jobFile->relPath, id); place.ok()) {
    place->folder.remove(place->partName);
  }
  json::Value v = json::Value::object();
  v["ok"] = true;
  v["status"] = toString(TransferStatus::Cancelled);
  http::writeJSON(resp, v);
}

}  // namespace vq
