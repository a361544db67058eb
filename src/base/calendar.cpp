#include "base/calendar.h"

namespace vq::calendar {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 0000-03-01 to 1970-01-01 in the calendar counted from March below.
constexpr std::int64_t kEpochDays = 719468;
// Days in a 400-year era of the Gregorian calendar: the pattern of leap years repeats after it.
constexpr std::int64_t kDaysPerEra = 146097;

// Floor division: an instant before 1970 falls on the day that began before it.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a date (month 1 to 12). Years are counted from March so the leap
// day is the last day of its year and the month lengths before it never change.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPerEra + doe - kEpochDays;
}

struct Civil {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

Civil civilFromDays(std::int64_t z) {
  z += kEpochDays;
  const std::int64_t era = floorDiv(z, kDaysPerEra);
  const std::int64_t doe = z - era * kDaysPerEra;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace

std::tm utcTime(std::int64_t secs) {
  const std::int64_t days = floorDiv(secs, kSecondsPerDay);
  const std::int64_t rest = secs - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = static_cast<int>(rest / 3600);
  tm.tm_min = static_cast<int>(rest / 60 % 60);
  tm.tm_sec = static_cast<int>(rest % 60);
  // 1970-01-01 was a Thursday.
  const std::int64_t weekday = (days + 4) % 7;
  tm.tm_wday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
  tm.tm_yday = static_cast<int>(days - daysFromCivil(c.year, 1, 1));
  return tm;
}

std::int64_t fromUtcTime(const std::tm& tm) {
  const std::int64_t months = static_cast<std::int64_t>(tm.tm_year) * 12 + tm.tm_mon;
  const std::int64_t year = floorDiv(months, 12) + 1900;
  const int month = static_cast<int>(months - floorDiv(months, 12) * 12) + 1;
  const std::int64_t days = daysFromCivil(year, month, 1) + tm.tm_mday - 1;
  return days * kSecondsPerDay + static_cast<std::int64_t>(tm.tm_hour) * 3600 +
         static_cast<std::int64_t>(tm.tm_min) * 60 + tm.tm_sec;
}

}  // namespace vq::calendar
