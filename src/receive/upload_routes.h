#pragma once
// The upload routes: start, status, chunk, finish, cancel, and put (a file's last bytes and its
// finish in one request). Open to every device on the network; whoever presents an upload id is
// served. An upload id may name a file of a job (job_routes.h): it follows its job.
#include <cstddef>

#include "http/message.h"

namespace vq {

struct ReceiveContext;

// Chunks are copied through a buffer of this size; a chunk is never held whole.
inline constexpr std::size_t kChunkCopyBuffer = 256 * 1024;

void handleUploadStart(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleUploadStatus(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleUploadChunk(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleUploadFinish(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleUploadCancel(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleUploadPut(ReceiveContext& app, http::Request& req, http::Response& resp);

}  // namespace vq
