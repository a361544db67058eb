#pragma once
// The file system calls an upload's partial file needs. A partial file is only ever used
// through its own name as a regular file: a symbolic link, folder or device planted at that
// name is refused, so no byte is written, and no file truncated, outside the receive folder.
#include <cstdint>
#include <optional>
#include <string>

namespace vq {

// Size of the regular file at path (links not followed); nullopt when there is none.
std::optional<std::int64_t> regularFileSize(const std::string& path);

// An open descriptor, closed at the end of its scope.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports whether closing succeeded.
  bool close();

 private:
  int fd_;
};

// Opens a regular file for writing without following a link at its name. With create, a
// missing file is made with the given permissions; with truncate, it is emptied.
FileHandle openRegularForWrite(const std::string& path, bool create, bool truncate, unsigned mode);

// Writes all n bytes; false when the file refuses them (disk full, I/O error).
bool writeAll(int fd, const char* data, std::size_t n);

}  // namespace vq
