// Disk facts and file moves on Linux.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/platform.h"

namespace vq::platform {

std::optional<std::int64_t> freeDiskSpace(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st{};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // Blocks available to unprivileged users, in units of the fragment size.
  unsigned long long avail = static_cast<unsigned long long>(st.f_bavail);
  unsigned long long unit = static_cast<unsigned long long>(st.f_frsize ? st.f_frsize : st.f_bsize);
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (unit != 0 && avail > kMax / unit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(avail * unit);
}

MoveResult moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
  int err = errno;
  if (err == EEXIST) return MoveResult::TargetExists;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return MoveResult::Failed;
  // The file system cannot rename without replacing: a hard link fails on a taken name too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    if (err == EEXIST) return MoveResult::TargetExists;
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) return MoveResult::Unsupported;
    return MoveResult::Failed;
  }
  ::unlink(from.c_str());
  return MoveResult::Moved;
}

}  // namespace vq::platform
