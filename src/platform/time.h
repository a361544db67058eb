#pragma once
// Local time: how far the local clock stands from UTC at an instant, and times written in the
// local zone. The calendar arithmetic itself is base/calendar.h; only the offset asks the system.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/json.h"

namespace vq::platform {

// Seconds east of UTC of the local clock at that instant (Dhaka +21600, New York in January
// -18000); 0 when the system cannot tell.
std::int64_t localOffset(std::int64_t secs);

// RFC 3339 in the local zone (json::formatTime with localOffset).
std::string formatLocalTime(std::chrono::system_clock::time_point t);
// A time as it is shown and stored: the instant and its text in the local zone.
json::Time localTime(std::chrono::system_clock::time_point t);
json::Time localTimeNow();

}  // namespace vq::platform
