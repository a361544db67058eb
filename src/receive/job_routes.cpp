#include "receive/job_routes.h"

#include <map>
#include <optional>
#include <set>

#include "base/decimal.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "http/digest_fields.h"
#include "http/front.h"
#include "platform/beneath.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "platform/time.h"
#include "receive/feature.h"
#include "receive/paths.h"
#include "receive/program_names.h"
#include "receive/trust.h"
#include "receive/upload_routes.h"
#include "receive/uploads.h"

namespace vq {

namespace {

constexpr auto kSlash = fspath::PathStyle::Slash;

// A job's start is a list of small objects: the job's few fields, and for each file its path and
// size. The bound on values lets each file bring a few members more than the two a page sends;
// the bound on members keeps every object's key search short, however many values come.
constexpr json::Limits kJobLimits{.depth = 3, .values = kMaxJobFiles * 8 + 64, .members = 16};

const std::string kTooManyFiles = "too many files in one job (max " + std::to_string(kMaxJobFiles) + ")";
constexpr const char* kJobTooLarge = "job too large (max 8 MiB of file names)";
constexpr const char* kUnknownJob = "unknown job";

// One file as the start names it.
struct FileIn {
  std::string name;
  std::string relPath;
  std::int64_t size = 0;
};

void failAt(http::Response& resp, const char* message, std::size_t index) {
  json::Value v = json::Value::object();
  v["error"] = message;
  v["index"] = index;
  http::writeJSON(resp, v);
  resp.status = 400;
}

// Two receive paths name one file: on Windows without regard to letter case, as the disk does.
std::string sameFileKey(const std::string& relPath) {
  return fspath::nativeStyle() == fspath::PathStyle::Windows ? unicode::toUpperForCompare(relPath) : relPath;
}

// The folders of a job's files, each opened once: a job of 10,000 files lies in a few folders.
class Folders {
 public:
  explicit Folders(std::string dir) : dir_(std::move(dir)) {}
  // The folder of a receive path; nullptr when it is not there (or is reached through a link).
  const platform::Folder* of(const std::string& relPath) {
    const std::string folder = fspath::dir(relPath, kSlash);
    auto it = open_.find(folder);
    if (it == open_.end()) {
      auto opened = platform::openBelow(dir_, folder, nullptr);
      it =
          open_.emplace(folder, opened.ok() ? std::optional<platform::Folder>(std::move(*opened)) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  // The partial file of an upload and the folder it lies in.
  std::pair<const platform::Folder*, std::string> partial(const std::string& relPath, const std::string& id) {
    const platform::Folder* f = of(relPath);
    if (!f) return {nullptr, {}};
    return {f, partialName(fspath::base(relPath, kSlash), id, nameMeasureIn(*f))};
  }

 private:
  std::string dir_;
  std::map<std::string, std::optional<platform::Folder>> open_;
};

// A job's device may use it: one that gave no browser id only from its own address.
bool mayUse(const JobView& job, const http::Request& req) {
  return job.peer.key.rfind("ip:", 0) != 0 || job.peer.key == "ip:" + http::remoteHost(req.peer);
}

}  // namespace

std::string jobID(const std::string& senderKey, const std::string& jobKey) {
  auto digest = platform::sha256(senderKey + "|job|" + jobKey);
  return hexLower(digest.data(), 8);
}

void handleJobStart(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  const http::IdempotencyKey key = http::idempotencyKeyOf(req.headers);
  if (!key.valid || !key.present) {
    http::fail(resp, 400, "bad Idempotency-Key");
    return;
  }
  if (auto left = req.body ? req.body->remaining() : std::nullopt; left && *left > kJobBodyLimit) {
    http::fail(resp, 413, kJobTooLarge);
    return;
  }
  std::string body;
  try {
    body = req.readBody(kJobBodyLimit + 1);
  } catch (const http::BodyError&) {
    http::fail(resp, 400, "bad request");
    return;
  }
  if (body.size() > kJobBodyLimit) {
    http::fail(resp, 413, kJobTooLarge);
    return;
  }
  bool tooManyValues = false;
  auto doc = json::parseFirst(body, kJobLimits, tooManyValues);
  body.clear();
  body.shrink_to_fit();
  if (!doc && tooManyValues) {
    // Files of two members each are ten thousand in far fewer values than this.
    http::fail(resp, 413, kTooManyFiles);
    return;
  }
  std::string name, senderName, senderId;
  const json::Value* filesValue = nullptr;
  json::Field fields[] = {
      {"name", &name}, {"senderName", &senderName}, {"senderId", &senderId}, {"files", &filesValue}};
  if (!doc || !doc->is_object() || !json::decodeRecord(*doc, fields) ||
      (filesValue && !filesValue->is_null() && !filesValue->is_array())) {
    http::fail(resp, 400, "bad request");
    return;
  }
  const std::size_t count = filesValue && filesValue->is_array() ? filesValue->size() : 0;
  if (count == 0) {
    http::fail(resp, 400, "empty job");
    return;
  }
  if (count > kMaxJobFiles) {
    http::fail(resp, 413, kTooManyFiles);
    return;
  }
  std::vector<FileIn> in(count);
  for (std::size_t i = 0; i < count; ++i) {
    json::Field f[] = {{"name", &in[i].name}, {"relPath", &in[i].relPath}, {"size", &in[i].size}};
    const json::Value& item = (*filesValue)[i];
    if (!item.is_object() || !json::decodeRecord(item, f)) {
      http::fail(resp, 400, "bad request");
      return;
    }
  }
  doc.reset();

  // Every path as a start of its own takes it, in the request's order; the first refused is
  // answered with its place in the list.
  const std::string dir = app.settings.getReceiveDir();
  NameMeasure measure;
  {
    auto folder = platform::openBelow(dir, "", nullptr);
    measure = folder.ok() ? nameMeasureIn(*folder) : nativeNameMeasure();
  }
  SenderIdentity sender = identifySender(req.peer, senderId, senderName, kFileSenderNameChars);
  std::vector<JobFile> files(count);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& given = in[i].relPath.empty() ? in[i].name : in[i].relPath;
    auto joined = safeJoin(dir, sanitizeRel(given));
    auto fitted = joined.ok() ? receivableRel(receivePath(dir, *joined), measure) : std::nullopt;
    if (!fitted) {
      failAt(resp, "bad file name", i);
      return;
    }
    if (in[i].size < 0) {
      failAt(resp, "bad size", i);
      return;
    }
    if (!seen.insert(sameFileKey(*fitted)).second) {
      failAt(resp, "duplicate file in job", i);
      return;
    }
    files[i].relPath = std::move(*fitted);
    files[i].size = in[i].size;
    files[i].id = *jobFileId(uploadID(sender.key, files[i].relPath, files[i].size));
    files[i].executable = isExecutableName(files[i].relPath);
  }
  in.clear();
  in.shrink_to_fit();

  // What is here already: a file that arrived under this job's key (its receipt, also after a
  // restart) is done; a partial file holds bytes it goes on from.
  json::Value list = json::Value::array();
  Folders folders(dir);
  std::int64_t held = 0, needed = 0;
  std::size_t done = 0;
  for (auto& f : files) {
    const std::string id = jobFileIdText(f.id);
    json::Value row = json::Value::object();
    row["id"] = id;
    if (auto r = app.receipts.find(key.key, id)) {
      f.state = JobFileState::Done;
      ++done;
      row["name"] = r->name;
      row["received"] = f.size;
      row["sha256"] = r->sha256;
      row["status"] = toString(TransferStatus::Done);
    } else {
      std::int64_t have = 0;
      if (auto [folder, part] = folders.partial(f.relPath, id); folder) {
        if (auto size = folder->regularSize(part)) have = std::min(*size, f.size);
      }
      held += have;
      needed += f.size - have;
      row["received"] = have;
    }
    list.push_back(std::move(row));
  }
  if (auto freeBytes = platform::freeDiskSpace(dir); freeBytes && needed > *freeBytes) {
    http::fail(resp, 507, "not enough free disk space on the receiving PC");
    return;
  }

  JobTable::Spec spec;
  spec.id = jobID(sender.key, key.key);
  spec.key = key.key;
  std::string shown = unicode::cleanName(unicode::trimSpace(name));
  spec.name = unicode::cleanName(unicode::firstChars(unicode::trimSpace(shown), kJobNameChars));
  spec.peer = JobPeer{sender.key, sender.name, sender.remoteHost};
  spec.loopback = http::isLoopbackAddress(sender.remoteHost);
  spec.created = platform::localTimeNow();
  spec.now = app.clock.now();
  spec.held = held;
  // Approval is decided once, for the whole job; a job with every file here needs none.
  spec.status = done == count                                        ? TransferStatus::Done
                : approvalNeeded(app, sender.key, sender.remoteHost) ? TransferStatus::Pending
                                                                     : TransferStatus::Approved;
  std::vector<std::uint64_t> ids;
  ids.reserve(files.size());
  for (const auto& f : files) ids.push_back(f.id);
  spec.files = std::move(files);
  const std::string jobId = spec.id;
  auto started = app.uploads.jobs().start(std::move(spec));
  switch (started.how) {
    case JobTable::Started::Differs:
      http::fail(resp, 409, "this job key was started with other files; start the job with a new key");
      return;
    case JobTable::Started::TooManyJobs: http::fail(resp, 429, kTooManyJobs); return;
    case JobTable::Started::TooManyWaiting: http::fail(resp, 429, kTooManyWaiting); return;
    case JobTable::Started::TooManyFiles: http::fail(resp, 429, kTooManyJobFiles); return;
    case JobTable::Started::New:
      // An upload of one of these files started alone before is this job's now: its record
      // goes (its bytes stay), and its next chunk opens it as the job's file.
      for (std::uint64_t fid : ids) {
        const std::string id = jobFileIdText(fid);
        auto u = app.uploads.getUpload(id);
        if (!u) continue;
        LockGuard lock(u->mu);
        if (!u->removed && u->job != jobId) app.uploads.remove(id, *u);
      }
      break;
    case JobTable::Started::Existing: break;
  }
  if (started.status != TransferStatus::Done) (void)keepReceiveFolder(app, dir);
  json::Value v = json::Value::object();
  v["approvalTimeoutSec"] = kApprovalTimeoutSec;
  v["files"] = std::move(list);
  v["id"] = jobId;
  v["status"] = toString(started.status);
  http::writeJSON(resp, v);
}

void handleJobStatus(ReceiveContext& app, http::Request& req, http::Response& resp) {
  const std::string id = req.query("id");
  auto job = app.uploads.jobs().find(id);
  if (!job || !mayUse(*job, req)) {
    http::fail(resp, 404, kUnknownJob);
    return;
  }
  json::Value v = json::Value::object();
  v["done"] = job->done;
  v["files"] = job->count;
  v["id"] = id;
  v["status"] = toString(job->status);
  http::writeJSON(resp, v);
}

void dropJobFiles(ReceiveContext& app, const std::vector<JobFile>& files) {
  Folders folders(app.settings.getReceiveDir());
  for (const auto& f : files) {
    const std::string id = jobFileIdText(f.id);
    if (auto u = app.uploads.getUpload(id)) {
      LockGuard lock(u->mu);
      if (!u->removed && !u->job.empty()) {
        removePartial(app, *u, id);
        app.uploads.setStatus(*u, TransferStatus::Cancelled, app.clock.now());
        app.uploads.remove(id, *u);
        continue;
      }
    }
    if (auto [folder, part] = folders.partial(f.relPath, id); folder) folder->remove(part);
  }
}

void handleJobCancel(ReceiveContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  const std::string id = req.query("id");
  auto job = app.uploads.jobs().find(id);
  if (!job || !mayUse(*job, req)) {
    http::fail(resp, 404, kUnknownJob);
    return;
  }
  // Files that arrived stay; the others lose their bytes.
  if (auto left = app.uploads.jobs().cancel(id, app.clock.now())) dropJobFiles(app, *left);
  json::Value v = json::Value::object();
  v["ok"] = true;
  v["status"] = toString(TransferStatus::Cancelled);
  http::writeJSON(resp, v);
}

void handlePendingFiles(ReceiveContext& app, http::Request& req, http::Response& resp) {
  auto number = [&](const char* name, std::int64_t absent) -> std::optional<std::int64_t> {
    auto text = req.queryValue(name);
    if (!text) return absent;
    auto n = parseDecimalInt64(*text);
    if (!n || *n < 0) return std::nullopt;
    return n;
  };
  auto from = number("from", 0);
  auto limit = number("limit", 200);
  if (!from || !limit) {
    http::fail(resp, 400, "bad from/limit");
    return;
  }
  auto page = app.uploads.jobs().files(req.query("id"), static_cast<std::size_t>(*from),
                                       std::min(static_cast<std::size_t>(*limit), kMaxPendingFilesPage));
  if (!page) {
    http::fail(resp, 404, kUnknownJob);
    return;
  }
  json::Value list = json::Value::array();
  for (const auto& f : page->files) {
    json::Value row = json::Value::object();
    row["name"] = f.relPath;
    row["size"] = f.size;
    if (f.executable) row["executable"] = true;
    list.push_back(std::move(row));
  }
  json::Value v = json::Value::object();
  v["files"] = std::move(list);
  v["total"] = page->total;
  http::writeJSON(resp, v);
}

}  // namespace vq
