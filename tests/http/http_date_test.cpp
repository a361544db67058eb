/*
 * Checks conversion between time points and HTTP date text both ways: formatting gives one fixed
 * form, while parsing accepts three and yields no value for anything else.
 */
#include <gtest/gtest.h>

#include "http/http_date.h"

using vq::http::formatHttpDate;
using vq::http::parseHttpDate;

TEST(HttpDate, WritesImfFixdate) {
  // The extra 999 ms must be dropped, not rounded up: the text still shows second 37.
  auto t = std::chrono::system_clock::from_time_t(784111777) + std::chrono::milliseconds(999);
  EXPECT_EQ(formatHttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(std::chrono::system_clock::from_time_t(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDate, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> secs;
  };
  // The first three rows name the same second, so the two-digit year 94 must be read as 1994.
  for (Case c : {Case{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
                 {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
                 {"Sun Nov  6 08:49:37 1994", 784111777},
                 {"Thu, 01 Jan 2037 00:00:00 GMT", 2114380800},
                 {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
                 {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
                 {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
                 {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
                 {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
                 {"784111777", std::nullopt},
                 {"", std::nullopt}}) {
    EXPECT_EQ(parseHttpDate(c.text), c.secs) << c.text;
  }
}
