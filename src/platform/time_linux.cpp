// The local offset from the C library's time zone ($TZ, else /etc/localtime).
#include <ctime>

#include "platform/time.h"

namespace vq::platform {

std::int64_t localOffset(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace vq::platform
