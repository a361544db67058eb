// Disk facts on Linux.
#include <sys/statvfs.h>
#include <cerrno>
#include <limits>

#include "platform/platform.h"

namespace vq::platform {

std::optional<std::int64_t> freeDiskSpace(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // Blocks available to unprivileged users, in units of the fragment size.
  unsigned long long avail = static_cast<unsigned long long>(st.f_bavail);
  unsigned long long unit = static_cast<unsigned long long>(st.f_frsize ? st.f_frsize : st.f_bsize);
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (unit != 0 && avail > kMax / unit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(avail * unit);
}

}  // namespace vq::platform
