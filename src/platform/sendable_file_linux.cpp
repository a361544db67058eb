/*
 * Opens a file, takes its size and time from the open descriptor, and reads it by absolute offset,
 * leaving the descriptor's position alone.
 */
#include "platform/retry.h"
#include "platform/sendable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vq::platform {

std::optional<SendableFile> openForSending(const std::string& path) {
  // Non-blocking only so that a named pipe offered by mistake cannot hold the request open.
  int fd = retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return std::nullopt;
  SendableFile f{Handle(fd), 0, std::nullopt};
  struct stat st {};
  // open() with O_RDONLY succeeds on a folder, so the type is tested here. Asking the descriptor,
  // not the path, describes the opened file even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  f.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec != 0 || st.st_mtim.tv_nsec != 0) {
    f.modTime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  return f;
}

std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  // pread may return less than asked, so got moves both the buffer and the offset on.
  while (got < n) {
    ssize_t r = retryOnInterrupt(
        [&] { return ::pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got)); });
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace vq::platform
