/*
 * Bridges Win32 and the C runtime so that callers can work with errno, descriptors and
 * system_clock points. Error codes go through one switch, which setErrnoFromLastError applies to
 * the thread's last error; it has to run before another Win32 call replaces that value. The two
 * time conversions mirror each other around the same epoch offset.
 */
#include "platform/handles_windows.h"

#include <fcntl.h>
#include <io.h>
#include <cerrno>

namespace vq::platform {

namespace {

// 100-nanosecond steps between 1601-01-01 (file times) and 1970-01-01 (the system clock).
constexpr long long kFileTimeToUnixTicks = 116444736000000000LL;
using FileTicks = std::chrono::duration<long long, std::ratio<1, 10000000>>;

}  // namespace

int errnoFromWindows(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file that another process holds open or locked is reported like a missing permission, so
    // callers cannot tell the two apart by errno.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_NOT_A_REPARSE_POINT: return ELOOP;
    default: return EIO;
  }
}

void setErrnoFromLastError() { errno = errnoFromWindows(GetLastError()); }

int descriptorOf(HANDLE h) {
  // On success the descriptor owns the handle: closing the descriptor closes h, and the caller
  // must not call CloseHandle on it.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    // Saved first so that the cleanup cannot disturb it; a zero becomes EMFILE, so -1 never comes
    // with an errno of 0.
    int err = errno;
    CloseHandle(h);
    errno = err ? err : EMFILE;
  }
  return fd;
}

std::chrono::system_clock::time_point fromFileTime(const FILETIME& ft) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
  long long ticks = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // For example, 116444736010000000 ticks less the offset leaves 10000000, one second after 1970
  // began.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(FileTicks(ticks - kFileTimeToUnixTicks)));
}

FILETIME toFileTime(std::chrono::system_clock::time_point t) {
  long long ticks = std::chrono::duration_cast<FileTicks>(t.time_since_epoch()).count() + kFileTimeToUnixTicks;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffLL);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

bool isRegularFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace vq::platform
