/*
 * Turns JSON text into values and back, reads and writes RFC 3339 times, and fills record fields
 * from an object. Input goes through repairUtf8 and then a SAX parse, whose events BoundedBuilder
 * counts before it hands them to nlohmann's DOM builder. decodeRecord takes members out of such a
 * value and reads times with parseTime. Output goes through writeValue, which recurses over the
 * value and sends strings and keys to writeString. Nothing is kept between calls.
 */
#include "base/json.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/calendar.h"
#include "base/decimal.h"
#include "base/hex.h"
#include "base/unicode.h"

namespace vq::json {
namespace {

// ASCII is handled byte by byte, anything from 0x80 up as a whole decoded sequence. The loop needs
// decodeAt to report a size of at least 1 even for invalid input, or it would not advance.
void writeString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      auto d = unicode::decodeAt(s, i);
      if (!d.valid) {
        out += "\\ufffd";
      } else if (d.cp == 0x2028 || d.cp == 0x2029) {
        // JSON allows these two raw, but older JavaScript takes them as line ends inside a string
        // literal.
        out += d.cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<':
      case '>':
      case '&':
        out += "\\u";
        appendHex(out, b, 4);
        break;
      default:
        if (b < 0x20) {
          out += "\\u";
          appendHex(out, b, 4);
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
}

// indent 0 selects the compact form. depth is the level of v itself: its elements go one level
// further in and its closing bracket returns to depth, so with indent 2 and depth 1 they get 4 and
// 2 spaces.
void writeValue(std::string& out, const Value& v, int indent, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(d * indent), ' ');
  };
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: {
      char buf[32];
      // 17 significant digits bring back the same double when read again. The longest finite
      // result, such as -1.2345678901234567e-308, has 24 characters and fits the buffer.
      std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
      out += buf;
      break;
    }
    case Value::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
    // Binary values have no form in JSON text.
    case Value::value_t::binary: out += "null"; break;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        writeValue(out, e, indent, depth + 1);
      }
      if (indent) newline(depth);
      out += ']';
      break;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        writeString(out, k);
        out += indent ? ": " : ":";
        writeValue(out, e, indent, depth + 1);
      }
      if (indent) newline(depth);
      out += '}';
      break;
    }
  }
}

// Raw bytes that are not valid UTF-8 become U+FFFD before parsing: the structural
// characters of JSON are ASCII, so this changes only the contents of strings.
std::string repairUtf8(std::string_view text) {
  // The parser rejects a string holding invalid UTF-8, so without this step one bad byte would
  // lose the whole document.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    auto d = unicode::decodeAt(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.size));
    } else {
      unicode::appendUtf8(out, unicode::kReplacement);
    }
    i += d.size;
  }
  return out;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds the value as nlohmann's own DOM builder does, but counts as it goes and stops the parse
// at the first container or value past a limit, before building it.
class BoundedBuilder {
 public:
  // The DOM builder writes into root by reference, so root must outlive this object. false tells
  // it not to throw on errors.
  BoundedBuilder(Value& root, Limits limits) : dom_(root, false), limits_(limits) {}

  // In each event the count comes first: once take() is false the DOM builder is not called, and
  // the false result ends the parse.
  bool null() { return take() && dom_.null(); }
  bool boolean(bool v) { return take() && dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return take() && dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return take() && dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const Value::string_t& text) {
    return take() && dom_.number_float(v, text);
  }
  bool string(Value::string_t& v) { return take() && dom_.string(v); }
  bool binary(Value::binary_t& v) { return take() && dom_.binary(v); }
  bool start_object(std::size_t n) {
    // Pushed before the first key arrives, since key() counts in the innermost entry; end_object
    // removes it, which brings the enclosing object's count back.
    members_.push_back(0);
    return open() && dom_.start_object(n);
  }
  // Counts each key as it is read, so a repeated key counts again. The check precedes dom_.key,
  // where the linear search happens.
  bool key(Value::string_t& k) { return ++members_.back() <= limits_.members && dom_.key(k); }
  bool end_object() {
    --depth_;
    members_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  // take() counts the refused value too, so at a limit of 4096 the count ends at 4097. A stop for
  // depth, members or bad text leaves it within the limit.
  bool tooManyValues() const { return values_ > limits_.values; }

 private:
  bool take() { return ++values_ <= limits_.values; }
  // A container counts as a value and as a level. With a depth limit of 2, "[[[" stops at the
  // third bracket.
  bool open() { return take() && ++depth_ <= limits_.depth; }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  const Limits limits_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  std::vector<std::size_t> members_;  // of each object open, innermost last
};

// strict: nothing may follow the value.
std::optional<Value> parseBounded(const std::string& text, std::size_t end, Limits limits, bool strict,
                                  bool* tooManyValues = nullptr) {
  Value v;
  BoundedBuilder builder(v, limits);
  bool parsed = false;
  // An exception during the parse, running out of memory included, gives nullopt like bad text.
  try {
    parsed = Value::sax_parse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), &builder,
                              Value::input_format_t::json, strict);
  } catch (const std::exception&) {
  }
  if (tooManyValues) *tooManyValues = builder.tooManyValues();
  // After a failed parse v may be half built, so it is dropped.
  if (!parsed) return std::nullopt;
  return v;
}

// ASCII letters folded, plus the two non-ASCII letters that fold to ASCII ones.
std::string foldKey(std::string_view k) {
  std::string out;
  out.reserve(k.size());
  for (std::size_t i = 0; i < k.size();) {
    auto d = unicode::decodeAt(k, i);
    if (d.valid && d.cp == 0x212A) {
      out += 'k';
    } else if (d.valid && d.cp == 0x17F) {
      out += 's';
    } else if (d.valid && d.cp >= 'A' && d.cp <= 'Z') {
      out += static_cast<char>(d.cp + 32);
    } else {
      out.append(k.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace

std::string dump(const Value& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}

std::string dumpIndented(const Value& v) {
  std::string out;
  writeValue(out, v, 2, 0);
  return out;
}

std::string formatTime(std::chrono::system_clock::time_point t, UtcOffsetAt offsetAt) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Division rounds toward zero, so an instant before 1970 leaves a negative remainder. Half a
  // second before 1970 gives secs 0 and frac -500000000, which becomes secs -1 and frac 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  // The date and time in the zone are the UTC ones of the instant moved by its offset.
  const std::int64_t offset = offsetAt(secs);
  std::tm tm = calendar::utcTime(secs + offset);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // Padded to nine digits before the zeros are cut: 5000 ns becomes ".000005000", then ".000005".
  // As frac is not 0, a nonzero digit stops the cutting.
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long long off = offset;
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is taken first so that hours and minutes are split from a positive number: -19800
    // gives "-05:30".
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, off / 3600, (off / 60) % 60);
    out += buf;
  }
  return out;
}

std::optional<std::chrono::system_clock::time_point> parseTime(std::string_view s) {
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    // The first test keeps the unsigned subtraction in the second from wrapping.
    // parseDecimalDigits then refuses signs and spaces within the field.
    if (pos > s.size() || s.size() - pos < len) return false;
    auto v = parseDecimalDigits(s.substr(pos, len));
    if (!v) return false;
    out = static_cast<int>(*v);
    return true;
  };
  int y, mo, d, h, mi, se;
  // The shortest valid time, "1970-01-01T00:00:00Z", has 20 characters. The length test stands
  // before the first direct index, so the separators up to s[16] can be read without further
  // checks.
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, se)) {
    return std::nullopt;
  }
  // Second 60 is a leap second; fromUtcTime carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t digits = std::min(s.find_first_not_of("0123456789", i), s.size()) - i;
    // Digits past the ninth are below the clock's nanosecond and are dropped.
    auto kept = parseDecimalDigits(s.substr(i, std::min<std::size_t>(digits, 9)));
    // Refuses a point with no digit after it.
    if (!kept) return std::nullopt;
    nanos = *kept;
    // Scales to nanoseconds: ".5" is read as 5 and multiplied by ten eight times, giving
    // 500000000.
    for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
    i += digits;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The bound on i + 3 must come before s[i + 3] is read.
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) {
      return std::nullopt;
    }
    // i still stands on the sign here. "+05:30" gives 19800 and "-05:30" gives -19800.
    offset = (oh * std::int64_t{3600} + om * std::int64_t{60}) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // The text gives local time, which is UTC plus the offset, so the offset is subtracted:
  // 12:00:00+02:00 is 10:00:00 UTC.
  std::int64_t utc = calendar::fromUtcTime(tm) - offset;
  using namespace std::chrono;
  // The clock counts nanoseconds in 64 bits (the years 1678 to 2262): a time beyond that, as a
  // damaged history file may hold, is refused rather than overflowing into another time.
  constexpr std::int64_t kClockSeconds = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  // kClockSeconds is one second short of the clock's limit, which leaves room for the nanoseconds
  // added below.
  if (utc > kClockSeconds || utc < -kClockSeconds) return std::nullopt;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(utc) + nanoseconds(nanos)));
}

std::optional<Value> parseFirst(std::string_view text, Limits limits) {
  std::string repaired = repairUtf8(text);
  return parseBounded(repaired, repaired.size(), limits, false);
}

std::optional<Value> parseFirst(std::string_view text, Limits limits, bool& tooManyValues) {
  std::string repaired = repairUtf8(text);
  // The flag is written on every call, and is false after a success.
  return parseBounded(repaired, repaired.size(), limits, false, &tooManyValues);
}

std::optional<Value> parseOnly(std::string_view text, Limits limits) {
  std::string repaired = repairUtf8(text);
  // Text of white space alone leaves end at 0, and the empty parse gives nullopt.
  std::size_t end = repaired.size();
  while (end > 0 && isJsonSpace(repaired[end - 1])) --end;
  return parseBounded(repaired, end, limits, true);
}

bool decodeRecord(const Value& v, std::span<const Field> fields) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  // A wrong type does not end the loop: later members are still stored, so fields may be partly
  // filled when the result is false.
  bool ok = true;
  // Plain references, not a structured binding: the lambda below uses them, which clang 14 (the
  // fuzzing build) does not allow for bindings.
  for (const auto& item : v.items()) {
    const std::string& key = item.key();
    const Value& val = item.value();
    const Field* match = nullptr;
    // All fields are tried for an exact match before any folded one, so a field whose key differs
    // just in case cannot take the member first.
    for (const auto& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (!match) {
      std::string folded = foldKey(key);
      for (const auto& f : fields) {
        if (foldKey(f.key) == folded) {
          match = &f;
          break;
        }
      }
    }
    // This comes before the dispatch on type, so null leaves a const Value* target untouched too.
    if (!match || val.is_null()) continue;
    std::visit(
        [&](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if (val.is_string()) *target = val.get<std::string>();
            else ok = false;
          } else if constexpr (std::is_same_v<T, bool>) {
            if (val.is_boolean()) *target = val.get<bool>();
            else ok = false;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            // is_number_integer is true for unsigned numbers as well, and the parser stores
            // non-negative ones as unsigned. 9223372036854775808 is therefore refused here rather
            // than turning negative; a number read as floating point, such as 5.0, fails too.
            if (val.is_number_integer() &&
                (val.is_number_unsigned() ? val.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) : true)) {
              *target = val.get<std::int64_t>();
            } else {
              ok = false;
            }
          } else if constexpr (std::is_same_v<T, Time>) {
            std::optional<std::chrono::system_clock::time_point> t;
            if (val.is_string()) t = parseTime(val.get_ref<const std::string&>());
            // The target changes only when the text parses, so the instant and its text stay a
            // pair.
            if (t) *target = Time{*t, val.get<std::string>()};
            else ok = false;
          } else if constexpr (std::is_same_v<T, const Value*>) {
            *target = &val;
          }
        },
        match->target);
  }
  return ok;
}

}  // namespace vq::json
