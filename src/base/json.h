#pragma once
// JSON for replies, files and request bodies.
//
// Values are nlohmann's ordered_json so a record's fields keep their declared order; the
// text is written by our own writer, which escapes <, > and & (a reply is safe to embed in
// HTML), writes U+2028/U+2029 escaped and turns invalid UTF-8 into U+FFFD.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vq::json {

using Value = nlohmann::ordered_json;

// Compact form, no trailing newline.
std::string dump(const Value& v);

// Indented by two spaces per level; empty arrays and objects stay "[]" and "{}".
std::string dumpIndented(const Value& v);

// Seconds east of UTC at an instant (whole seconds since 1970); the local clock's is
// platform::localOffset, and platform::formatLocalTime writes a time with it.
using UtcOffsetAt = std::int64_t (*)(std::int64_t secs);

// RFC 3339 with the zone offset that offsetAt gives for the instant ("Z" for UTC) and up to
// nine fractional digits, trailing zeros dropped.
std::string formatTime(std::chrono::system_clock::time_point t, UtcOffsetAt offsetAt);

// Reads an RFC 3339 time as written by formatTime (any offset); nullopt when malformed.
std::optional<std::chrono::system_clock::time_point> parseTime(std::string_view text);

// A time that keeps the text it was read from, so a loaded file is written back unchanged.
struct Time {
  std::chrono::system_clock::time_point at{};
  std::string text;  // RFC 3339 form; platform::localTime makes one in the local zone
};

// What one document may hold, checked while it is parsed, before the value past a bound is
// built: a 1 MiB body of nested "[" would otherwise build a million arrays (650 MiB for twelve
// such requests at once), and an object of 130,000 keys costs seconds, since an ordered object
// finds each key by a linear search of those before it.
struct Limits {
  // Containers inside containers. A record we read is an object of plain values, the history
  // file a list of such objects: 2. Deeper nesting is a client's own extra, which we ignore
  // anyway; 32 leaves it room.
  std::size_t depth = 32;
  // Values in all (each container, member and element counts one). The largest document we read
  // is the history file, at most 200 entries of 9 values; a request body holds about ten. 4,096
  // bounds what one body can build to well under a megabyte and the key search of one object to
  // about eight million comparisons (milliseconds).
  std::size_t values = 4096;
  // Members of any one object. The values bound covers it where it is small; a document allowed
  // many values (a job's list of files) bounds each object's key search here instead.
  std::size_t members = static_cast<std::size_t>(-1);
};

// The first JSON value of text; what follows it is not examined. Invalid UTF-8 inside
// strings is taken as U+FFFD. nullopt when no complete value could be read, or the value
// breaks the limits.
std::optional<Value> parseFirst(std::string_view text, Limits limits = {});
// The same, telling whether it stopped at the bound of values (rather than at bad text).
std::optional<Value> parseFirst(std::string_view text, Limits limits, bool& tooManyValues);

// Exactly one JSON value with nothing but white space after it, within the limits.
std::optional<Value> parseOnly(std::string_view text, Limits limits = {});

// One record field for decoding: its JSON key and where the value goes.
// A field of type const Value* is given the value itself (any type; it points into the document).
struct Field {
  std::string_view key;
  std::variant<std::string*, std::int64_t*, bool*, Time*, const Value**> target;
};

// Fills fields from an object: keys match without regard to letter case (an exact match is
// preferred), unknown keys are ignored, null leaves a field as it is, a later duplicate wins,
// a value of the wrong type fails. A null document fills nothing and succeeds; any other
// non-object fails.
bool decodeRecord(const Value& v, std::span<const Field> fields);

}  // namespace vq::json
