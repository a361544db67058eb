#pragma once
// Jobs: a folder, a drop of several items or a multiple pick of files sent as one, with one start
// that names every file, one approval and one row on this PC's page. Each file of a job keeps
// its upload id, its partial file, its resume and its digests, and travels by the upload routes
// (upload_routes.h), following its job.
//
//   POST /api/job/start   (Idempotency-Key: the job's key)  {"name", "senderName", "senderId",
//                          "files": [{"relPath", "size"}, ...]}
//   GET  /api/job/status?id=J
//   POST /api/job/cancel?id=J
//   GET  /api/pending/files?id=J&from=0&limit=200   (this PC only: a waiting job's files)
#include <string>
#include <vector>

#include "http/message.h"
#include "services/jobs.h"

namespace vq {

struct ReceiveContext;

// A job's shown name is cut to this many characters: the folder's name, on one line of a row.
inline constexpr std::size_t kJobNameChars = 200;
// The page asks for a job's files a screenful at a time; a page of more than this is cut.
inline constexpr std::size_t kMaxPendingFilesPage = 1000;

// The first 16 hex digits of SHA-256("senderKey|job|jobKey").
std::string jobID(const std::string& senderKey, const std::string& jobKey);

void handleJobStart(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleJobStatus(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleJobCancel(ReceiveContext& app, http::Request& req, http::Response& resp);
void handlePendingFiles(ReceiveContext& app, http::Request& req, http::Response& resp);

// Deletes the partial files of files of a job that will not arrive (rejected, cancelled), and
// closes their transfers.
void dropJobFiles(ReceiveContext& app, const std::vector<JobFile>& files);

}  // namespace vq
