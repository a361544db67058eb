// The local offset is checked on Linux only: there the time zone can be chosen for the test
// through $TZ, while Windows takes it from the system's settings, which a test cannot change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/time.h"

namespace {
// Sets $TZ for one scope and puts back what was there.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};
}  // namespace

TEST(LocalOffset, FollowsTheZoneAndItsSummerTime) {
  struct Case {
    const char* zone;
    std::int64_t secs;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"UTC", 1700000000, 0},
      {"Asia/Dhaka", 1700000000, 6 * 3600},
      {"America/New_York", 1704067200, -5 * 3600},           // 1 January 2024
      {"America/New_York", 1719792000, -4 * 3600},           // 1 July 2024, summer time
      {"America/St_Johns", 1700000000, -(3 * 3600 + 1800)},  // a negative offset with half an hour
      {"Asia/Kathmandu", 1700000000, 5 * 3600 + 45 * 60},
      {"America/New_York", 4102444800, -5 * 3600},  // 1 January 2100, beyond 2038
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(vq::platform::localOffset(c.secs), c.offset) << c.zone << " at " << c.secs;
  }
}
