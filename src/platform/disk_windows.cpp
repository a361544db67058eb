// Disk facts on Windows.
#include <windows.h>

#include <limits>

#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace vq::platform {

std::optional<std::int64_t> freeDiskSpace(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  // The first output only: the bytes this user may take (quotas included).
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(widen(folder).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (available.QuadPart > kMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace vq::platform
