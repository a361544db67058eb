// The local offset from the time zone set in Windows, with its daylight-saving rule.
#include <windows.h>

#include "platform/time.h"

namespace vq::platform {
namespace {
// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

std::int64_t ticksOf(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(u.QuadPart);
}
}  // namespace

std::int64_t localOffset(std::int64_t secs) {
  // Instants before 1601 have no FILETIME; their offset is unknown.
  if (secs < -kSecondsFrom1601To1970) return 0;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(secs + kSecondsFrom1601To1970) * kTicksPerSecond;
  FILETIME utcFile{u.LowPart, u.HighPart};
  SYSTEMTIME utc, local;
  FILETIME localFile;
  if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFile)) {
    return 0;
  }
  return (ticksOf(localFile) - ticksOf(utcFile)) / kTicksPerSecond;
}

}  // namespace vq::platform
