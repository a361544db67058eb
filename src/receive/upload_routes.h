#pragma once
// The five upload routes: start, status, chunk, finish and cancel. Open to every device on
// the network; whoever presents an upload id is served.
#include <cstddef>

#include "http/message.h"

namespace vq {

class App;

// Chunks are copied through a buffer of this size; a chunk is never held whole.
inline constexpr std::size_t kChunkCopyBuffer = 256 * 1024;

void handleUploadStart(App& app, http::Request& req, http::Response& resp);
void handleUploadStatus(App& app, http::Request& req, http::Response& resp);
void handleUploadChunk(App& app, http::Request& req, http::Response& resp);
void handleUploadFinish(App& app, http::Request& req, http::Response& resp);
void handleUploadCancel(App& app, http::Request& req, http::Response& resp);

}  // namespace vq
