#pragma once
// Calendar time: an instant as whole seconds since 1970-01-01 00:00:00 UTC, its UTC date and
// time of day and back, and how far the local clock stands from UTC at an instant. The UTC
// conversions are plain arithmetic on the proleptic Gregorian calendar, the same on every system
// and for every year (no 2038 limit); only the local offset asks the system.
#include <cstdint>
#include <ctime>

namespace vq::platform {

// The UTC date and time of day of an instant, with tm_wday and tm_yday filled and tm_isdst 0.
std::tm utcTime(std::int64_t secs);
// The instant of a UTC date and time of day (tm_wday, tm_yday and tm_isdst are not read). Fields
// beyond their range carry over into the next larger one, so month 12 is January of the next
// year and day 0 the last day of the month before.
std::int64_t fromUtcTime(const std::tm& tm);
// Seconds east of UTC of the local clock at that instant (Dhaka +21600, New York in January
// -18000); 0 when the system cannot tell.
std::int64_t localOffset(std::int64_t secs);

}  // namespace vq::platform
