/*
 * Runs the two decimal readers over one table of texts, then puts signs and stray characters into
 * HTTP dates, RFC 3339 times, byte ranges and dotted loopback addresses. The refusals in the date,
 * time and range checks stand beside a well-formed text that is accepted, so a parser that refused
 * everything would fail as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/decimal.h"
#include "base/json.h"
#include "http/byte_ranges.h"
#include "http/front.h"
#include "http/http_date.h"

using vq::parseDecimalDigits;
using vq::parseDecimalInt64;

// Both readers get the same text, so a row shows where they differ: "+7" is 7 for
// parseDecimalInt64 and nothing for parseDecimalDigits, while "007" is 7 for both.
TEST(Decimal, SignedAndUnsignedFields) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> signedValue;  // parseDecimalInt64
    std::optional<std::int64_t> digitsValue;  // parseDecimalDigits
  };
  // The rows around the 64-bit limits check that overflow gives no value instead of wrapping. The
  // negative side reaches one further: 9223372036854775808 is refused, but with a minus sign it is
  // INT64_MIN and is accepted.
  const Case cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"+7", 7, std::nullopt},
      {"-7", -7, std::nullopt},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDecimalInt64(c.text), c.signedValue) << c.text;
    EXPECT_EQ(parseDecimalDigits(c.text), c.digitsValue) << c.text;
  }
}

// The fields of dates, addresses and byte ranges take digits only: a sign where a digit
// belongs makes the whole text invalid.
TEST(Decimal, UnsignedFieldsRefuseASign) {
  EXPECT_EQ(vq::http::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The sign replaces a digit without changing the field's width, so a check of lengths and
  // separators alone would let these texts through.
  EXPECT_FALSE(vq::http::parseHttpDate("Sun, +6 Nov 1994 08:49:37 GMT"));
  EXPECT_FALSE(vq::http::parseHttpDate("Sun, 06 Nov +994 08:49:37 GMT"));
  EXPECT_FALSE(vq::http::parseHttpDate("Sun, 06 Nov 1994 08:-9:37 GMT"));

  using namespace std::chrono;
  const auto base = system_clock::time_point(seconds(1700000000));
  EXPECT_EQ(vq::json::parseTime("2023-11-14T22:13:20Z"), base);
  EXPECT_FALSE(vq::json::parseTime("2023-+1-14T22:13:20Z"));
  EXPECT_FALSE(vq::json::parseTime("2023-11-14T22:13:+0Z"));
  // The first sign belongs to the zone offset and is allowed; the second stands where the hour's
  // first digit must be.
  EXPECT_FALSE(vq::json::parseTime("2023-11-14T22:13:20+-6:00"));
  EXPECT_FALSE(vq::json::parseTime("2023-11-14T22:13:20.+5Z"));
  EXPECT_FALSE(vq::json::parseTime("2023-11-14T22:13:20.Z"));
  // Digits past the nanosecond are read and dropped.
  EXPECT_EQ(vq::json::parseTime("2023-11-14T22:13:20.1234567891234Z"), base + nanoseconds(123456789));
  EXPECT_EQ(vq::json::parseTime("2023-11-14T22:13:20.5Z"), base + milliseconds(500));

  using Kind = vq::http::RangeRequest::Kind;
  EXPECT_EQ(vq::http::parseRange("bytes=0-9", 100).kind, Kind::Ranges);
  // A malformed range is not reported as an error here: the result is Kind::Whole.
  EXPECT_EQ(vq::http::parseRange("bytes=+0-9", 100).kind, Kind::Whole);
  EXPECT_EQ(vq::http::parseRange("bytes=0-+9", 100).kind, Kind::Whole);
  EXPECT_EQ(vq::http::parseRange("bytes=--9", 100).kind, Kind::Whole);
}

TEST(Decimal, LoopbackAddressesInDottedForm) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},   {"127.255.255.255", true}, {"127.0.0.01", false}, {"127.0.0.256", false},
      {"127.0.0", false},    {"127.0.0.1.", false},     {"127..0.1", false},   {"127.0.0.+1", false},
      {"127.0.0.1 ", false}, {"0127.0.0.1", false},     {"128.0.0.1", false},  {"127.0.0.1000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vq::http::isLoopbackHostName(c.host), c.loopback) << c.host;
}
