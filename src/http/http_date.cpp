/*
 * Turns time points into HTTP date text and such text back into epoch seconds. Parsing tries
 * IMF-fixdate, RFC 850 and asctime in turn, with a fresh Reader and tm for each form, so a failed
 * attempt leaves nothing behind for the next. The first form that consumes the whole text decides
 * the result, even when toEpoch then rejects its field values.
 */
#include "http/http_date.h"

#include <cstdio>
#include <ctime>

#include "base/calendar.h"
#include "base/decimal.h"

namespace vq::http {
namespace {

// Indexed by tm_wday, where Sunday is 0. Fixed tables keep the names English whatever the process
// locale is, which strftime would not.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every reader fails the whole parse on a mismatch.
struct Reader {
  std::string_view s;
  std::size_t i = 0;
  // Once false it stays false, so a parser can run through its steps unchecked and test the
  // outcome once with done().
  bool ok = true;

  void lit(std::string_view t) {
    if (ok && s.substr(i, t.size()) == t) {
      i += t.size();
    } else {
      ok = false;
    }
  }
  int digits(std::size_t n) {
    // The length is tested first because substr quietly returns a shorter piece near the end of
    // the text. The cursor moves only past matched text, so the subtraction cannot wrap.
    auto v = ok && s.size() - i >= n ? parseDecimalDigits(s.substr(i, n)) : std::nullopt;
    if (!v) {
      ok = false;
      return 0;
    }
    i += n;
    return static_cast<int>(*v);
  }
  // Returns the index of the first name found at the cursor. A short name also matches the start
  // of a long one: "Sunday, " passes kDays as "Sun" and then fails at the literal ", ".
  int oneOf(const char* const* names, int count) {
    for (int k = 0; ok && k < count; ++k) {
      std::string_view n = names[k];
      if (s.substr(i, n.size()) == n) {
        i += n.size();
        return k;
      }
    }
    ok = false;
    return 0;
  }
  void time(std::tm& tm) {
    tm.tm_hour = digits(2);
    lit(":");
    tm.tm_min = digits(2);
    lit(":");
    tm.tm_sec = digits(2);
  }
  bool done() const { return ok && i == s.size(); }
};

// The time fields need no lower bound because digits() yields no negative number. Second 60 is let
// through for leap seconds.
std::optional<std::int64_t> toEpoch(std::tm& tm) {
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  return calendar::fromUtcTime(tm);
}

}  // namespace

std::string formatHttpDate(std::chrono::system_clock::time_point t) {
  std::tm tm = calendar::utcTime(static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(t)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
  {
    Reader r{text};
    std::tm tm{};
    r.oneOf(kDays, 7);
    r.lit(", ");
    tm.tm_mday = r.digits(2);
    r.lit(" ");
    tm.tm_mon = r.oneOf(kMonths, 12);
    r.lit(" ");
    tm.tm_year = r.digits(4) - 1900;
    r.lit(" ");
    r.time(tm);
    r.lit(" GMT");
    if (r.done()) return toEpoch(tm);
  }
  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
  {
    Reader r{text};
    std::tm tm{};
    r.oneOf(kLongDays, 7);
    r.lit(", ");
    tm.tm_mday = r.digits(2);
    r.lit("-");
    tm.tm_mon = r.oneOf(kMonths, 12);
    r.lit("-");
    int yy = r.digits(2);
    r.lit(" ");
    r.time(tm);
    r.lit(" GMT");
    if (r.done()) {
      // A two-digit year that would lie more than 50 years ahead names the latest past year
      // with the same last two digits.
      std::tm nowTm = calendar::utcTime(static_cast<std::int64_t>(std::time(nullptr)));
      int thisYear = nowTm.tm_year + 1900;
      // In 2030, for example, 94 first becomes 2094, which is past 2080, and so ends as 1994,
      // while 75 stays 2075.
      int year = thisYear - thisYear % 100 + yy;
      if (year > thisYear + 50) year -= 100;
      tm.tm_year = year - 1900;
      return toEpoch(tm);
    }
  }
  // asctime: Sun Nov  6 08:49:37 1994
  {
    Reader r{text};
    std::tm tm{};
    r.oneOf(kDays, 7);
    r.lit(" ");
    tm.tm_mon = r.oneOf(kMonths, 12);
    r.lit(" ");
    // asctime pads a one-digit day with a space. In "Nov  6" the first space is consumed above and
    // the second here, which leaves a single digit to read.
    if (r.ok && r.i < text.size() && text[r.i] == ' ') {
      ++r.i;
      tm.tm_mday = r.digits(1);
    } else {
      tm.tm_mday = r.digits(2);
    }
    r.lit(" ");
    r.time(tm);
    r.lit(" ");
    tm.tm_year = r.digits(4) - 1900;
    if (r.done()) return toEpoch(tm);
  }
  return std::nullopt;
}

}  // namespace vq::http
