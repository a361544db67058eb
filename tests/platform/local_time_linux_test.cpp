// Writing times in the local zone is checked on Linux only: there the zone can be chosen for
// the test through $TZ, while Windows takes it from the system's settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/time.h"

namespace json = vq::json;

TEST(JsonTimeInZone, Rfc3339WithZoneAndTrimmedFraction) {
  using namespace std::chrono;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto base = system_clock::time_point(seconds(1700000000));
  EXPECT_EQ(vq::platform::formatLocalTime(base), "2023-11-14T22:13:20Z");
  EXPECT_EQ(vq::platform::formatLocalTime(base + milliseconds(500)), "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(vq::platform::formatLocalTime(base + nanoseconds(123456789)), "2023-11-14T22:13:20.123456789Z");
  EXPECT_EQ(vq::platform::formatLocalTime(base + microseconds(10)), "2023-11-14T22:13:20.00001Z");
  ::setenv("TZ", "Asia/Dhaka", 1);
  ::tzset();
  EXPECT_EQ(vq::platform::formatLocalTime(base), "2023-11-15T04:13:20+06:00");
  ::setenv("TZ", "America/St_Johns", 1);
  ::tzset();
  EXPECT_EQ(vq::platform::formatLocalTime(base), "2023-11-14T18:43:20-03:30");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}
