#pragma once
// Serves an open file as the content of a reply with the semantics of HTTP (RFC 9110): type,
// length, Last-Modified, conditional requests, byte ranges (single and multipart) and HEAD.
// The bytes themselves go from the kernel's page cache to the socket (sendfile); nothing of
// the file is read into memory except the first 512 bytes when its type must be sniffed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/message.h"

namespace vq::http {

struct FileContent {
  std::shared_ptr<OpenFile> file;
  std::uint64_t size = 0;  // as the file is now
  // None for a file without a usable modification time (also the Unix epoch): then no
  // Last-Modified is sent and date conditions are not evaluated.
  std::optional<std::chrono::system_clock::time_point> modTime;
};

// Opens path for reading and reads its status. nullopt when it cannot be opened or read, or
// when it is a folder.
std::optional<FileContent> openFileContent(const std::string& path);

// Writes the whole reply for the file, named name (its extension picks the type). Headers the
// caller set before stay, except that error replies (412, 416) drop Cache-Control and
// Last-Modified.
void serveContent(const Request& req, Response& resp, const std::string& name, const FileContent& content);

}  // namespace vq::http
