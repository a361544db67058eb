#pragma once
// A file opened to be sent in replies: its bytes go out by offset (Socket::sendFileRegion), and
// its size and modification time answer the conditional and range headers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/beneath.h"

namespace vq::platform {

struct SendableFile {
  Handle handle;
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modTime;  // none when the system gives none
};

// Opens the file at path (UTF-8) for reading; nullopt when it cannot be opened or is a folder.
std::optional<SendableFile> openForSending(const std::string& path);

// Reads at most n bytes at offset, without relying on the file's position; fewer at the end of
// the file or on an error.
std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset);

}  // namespace vq::platform
