#include <gtest/gtest.h>

#include "base/calendar.h"

using vq::calendar::fromUtcTime;
using vq::calendar::utcTime;

namespace {
struct CalendarCase {
  std::int64_t secs;
  int year, month, day, hour, minute, second;
  int weekday;  // 0 = Sunday
  int yearDay;  // 0 = 1 January
};
}  // namespace

TEST(UtcTime, InstantsAndTheirCalendarDatesBothWays) {
  const CalendarCase cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4, 0},                 // the epoch, a Thursday
      {-1, 1969, 12, 31, 23, 59, 59, 3, 364},         // the second before it
      {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},       // leap day of a year divisible by 400
      {951868800, 2000, 3, 1, 0, 0, 0, 3, 60},        // and the day after it
      {-2203891200, 1900, 3, 1, 0, 0, 0, 4, 59},      // 1900 has no 29 February
      {1709164800, 2024, 2, 29, 0, 0, 0, 4, 59},      // an ordinary leap day
      {2147483647, 2038, 1, 19, 3, 14, 7, 2, 18},     // the last second of a signed 32-bit count
      {2147483648, 2038, 1, 19, 3, 14, 8, 2, 18},     // and the first beyond it
      {4107542400, 2100, 3, 1, 0, 0, 0, 1, 59},       // 2100 is not a leap year
      {13574649599, 2400, 2, 29, 23, 59, 59, 2, 59},  // 2400 is
      {-12219292800, 1582, 10, 15, 0, 0, 0, 5, 287},  // the Gregorian calendar's first day
  };
  for (const auto& c : cases) {
    std::tm tm = utcTime(c.secs);
    EXPECT_EQ(tm.tm_year + 1900, c.year) << c.secs;
    EXPECT_EQ(tm.tm_mon + 1, c.month) << c.secs;
    EXPECT_EQ(tm.tm_mday, c.day) << c.secs;
    EXPECT_EQ(tm.tm_hour, c.hour) << c.secs;
    EXPECT_EQ(tm.tm_min, c.minute) << c.secs;
    EXPECT_EQ(tm.tm_sec, c.second) << c.secs;
    EXPECT_EQ(tm.tm_wday, c.weekday) << c.secs;
    EXPECT_EQ(tm.tm_yday, c.yearDay) << c.secs;
    EXPECT_EQ(fromUtcTime(tm), c.secs) << c.secs;
  }
}

TEST(UtcTime, FieldsBeyondTheirRangeCarryOver) {
  auto at = [](int year, int month0, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month0;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return fromUtcTime(tm);
  };
  // Month 12 of 1999 is January 2000; day 0 of March 2000 is 29 February.
  EXPECT_EQ(at(1999, 12, 1, 0, 0, 0), 946684800);
  EXPECT_EQ(at(2000, 2, 0, 0, 0, 0), 951782400);
  // Month -1 of 2000 is December 1999; 24:00 is midnight of the next day.
  EXPECT_EQ(at(2000, -1, 31, 24, 0, 0), 946684800);
  // A leap second written as :60 is the first second of the next minute.
  EXPECT_EQ(at(2016, 11, 31, 23, 59, 60), 1483228800);
}
