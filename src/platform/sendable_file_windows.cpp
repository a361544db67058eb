#include "platform/sendable_file.h"

// windows.h first, in a block of its own: the headers after it use its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/wide_windows.h"

namespace vq::platform {

std::optional<SendableFile> openForSending(const std::string& path) {
  // Binary, or the C runtime would turn every LF into CRLF on the way.
  int fd = ::_wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return std::nullopt;
  SendableFile f{Handle(fd), 0, std::nullopt};
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFDIR)) return std::nullopt;
  f.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtime != 0) f.modTime = std::chrono::system_clock::from_time_t(st.st_mtime);
  return f;
}

std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::size_t got = 0;
  while (got < n) {
    // The offset travels with the read, so the handle's own position does not matter.
    OVERLAPPED at{};
    std::uint64_t where = offset + got;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD r = 0;
    if (!::ReadFile(file, static_cast<char*>(buf) + got, want, &r, &at) || r == 0) break;
    got += r;
  }
  return got;
}

}  // namespace vq::platform
