#pragma once
// Calendar time: an instant as whole seconds since 1970-01-01 00:00:00 UTC, its UTC date and
// time of day and back. Plain arithmetic on the proleptic Gregorian calendar, the same on every
// system and for every year (no 2038 limit); how far the local clock stands from UTC is the
// system's to say (platform/time.h).
#include <cstdint>
#include <ctime>

namespace vq::calendar {

// The UTC date and time of day of an instant, with tm_wday and tm_yday filled and tm_isdst 0.
std::tm utcTime(std::int64_t secs);
// The instant of a UTC date and time of day (tm_wday, tm_yday and tm_isdst are not read). Fields
// beyond their range carry over into the next larger one, so month 12 is January of the next
// year and day 0 the last day of the month before.
std::int64_t fromUtcTime(const std::tm& tm);

}  // namespace vq::calendar
