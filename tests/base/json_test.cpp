/*
 * Covers JSON in both directions: values are built and dumped to exact text, and texts are parsed
 * into values, times or a record. The decoding tests go through the local decode helper, which
 * parses the first value and then fills a Rec by field name. The limit tests build their large
 * inputs with small generators, sized from the default json::Limits so that they stay on the
 * boundary if those defaults change.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json.h"
#include "platform/time.h"

using vq::json::Value;
namespace json = vq::json;

TEST(JsonWriter, TextEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x7f", "\"\x7f\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "\"line\\u2028para\\u2029\""},
      {"bangla \xe0\xa6\x95 \xe2\x80\x94 ok", "\"bangla \xe0\xa6\x95 \xe2\x80\x94 ok\""},
      {"bad\xff\xfe", "\"bad\\ufffd\\ufffd\""},
      {"cut\xe0\xa6", "\"cut\\ufffd\\ufffd\""},
      {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
      {"overlong\xc0\xaf", "\"overlong\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(Value(c.in)), c.out) << c.in;
}

TEST(JsonWriter, ValuesAndLists) {
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = Value::array();
  v["n"] = nullptr;
  v["b"] = false;
  // This is -(2^53 + 1), which a double cannot hold; a writer that went through floating point
  // would print a different last digit.
  v["i"] = static_cast<std::int64_t>(-9007199254740993LL);
  // Members come out in the order they were added, not sorted by key.
  EXPECT_EQ(json::dump(v), "{\"z\":1,\"a\":[],\"n\":null,\"b\":false,\"i\":-9007199254740993}");
}

TEST(JsonWriter, IndentedFormsKeepEmptyContainersShort) {
  Value v = Value::array();
  Value e = Value::object();
  e["kind"] = "file";
  e["size"] = 3;
  v.push_back(e);
  v.push_back(e);
  EXPECT_EQ(
      json::dumpIndented(v),
      "[\n  {\n    \"kind\": \"file\",\n    \"size\": 3\n  },\n  {\n    \"kind\": \"file\",\n    \"size\": 3\n  }\n]");
  EXPECT_EQ(json::dumpIndented(Value::array()), "[]");
  EXPECT_EQ(json::dumpIndented(Value::object()), "{}");
}

TEST(JsonTime, ReadsRfc3339WithAnyOffset) {
  using namespace std::chrono;
  auto base = system_clock::time_point(seconds(1700000000));
  // What formatTime writes reads back as the same instant, whatever the local zone.
  auto t = base + nanoseconds(120000001);
  // The fraction is .120000001, so losing the ninth digit on either side would break the equality.
  EXPECT_EQ(json::parseTime(vq::platform::formatLocalTime(t)), t);
  // The offset is subtracted to reach UTC: 04:13:20 less six hours is 22:13:20 on the day before.
  // In the next case 18:43:20 plus 3:30 gives the same instant.
  EXPECT_EQ(json::parseTime("2023-11-15T04:13:20+06:00"), base);
  EXPECT_EQ(json::parseTime("2023-11-14T18:43:20-03:30"), base);
  EXPECT_FALSE(json::parseTime("2023-11-15 04:13:20Z"));
  EXPECT_FALSE(json::parseTime("yesterday"));
  // Beyond the clock's range (1678 to 2262), whatever the file says.
  EXPECT_FALSE(json::parseTime("3405-03-01T10:20:30Z"));
  EXPECT_FALSE(json::parseTime("1600-01-01T00:00:00Z"));
  EXPECT_TRUE(json::parseTime("2200-01-01T00:00:00Z"));
}

namespace {
// The target record, with one field for each type that the decoding rules are tried on.
struct Rec {
  std::string name;
  std::int64_t size = 0;
  bool flag = false;
};

// Fills r from the first JSON value in text. A parse failure returns before r is touched;
// otherwise decodeRecord gets pointers to r's own fields, so members that are absent leave the
// caller's values in place.
bool decode(std::string_view text, Rec& r) {
  auto v = json::parseFirst(text);
  if (!v) return false;
  json::Field fields[] = {{"name", &r.name}, {"size", &r.size}, {"flag", &r.flag}};
  return json::decodeRecord(*v, fields);
}
}  // namespace

TEST(JsonDecode, Rules) {
  struct Case {
    std::string body;
    bool ok;
    Rec want;
  };
  // Keys match without regard to case and the last match wins, even over an earlier exact one:
  // "name":"y" followed by "NaMe":"z" gives "z". A null leaves its field unchanged, and a bare
  // null document leaves the whole record so. Numbers for size must be plain integers within 64
  // bits, hence 1e3 is refused although its value is whole.
  std::vector<Case> cases = {
      {R"({"name":"a","size":5,"flag":true})", true, {"a", 5, true}},
      {R"({"NAME":"x"})", true, {"x", 0, false}},
      {R"({"Name":"x","name":"y"})", true, {"y", 0, false}},
      {R"({"name":"y","NaMe":"z"})", true, {"z", 0, false}},
      {R"({"name":"a","name":"b"})", true, {"b", 0, false}},
      {R"({"other":1,"name":"k"})", true, {"k", 0, false}},
      {R"({"name":null,"size":null})", true, {"keep", 7, false}},
      {R"({"name":"a"} trailing garbage {{{)", true, {"a", 0, false}},
      {R"(  {"size":-9223372036854775808})", true, {"", INT64_MIN, false}},
      {"null", true, {"keep", 7, false}},
      {R"({"size":"5"})", false, {}},
      {R"({"size":1.5})", false, {}},
      {R"({"size":1e3})", false, {}},
      {R"({"size":9223372036854775808})", false, {}},
      {R"({"name":5})", false, {}},
      {R"({"flag":"true"})", false, {}},
      {R"(["name"])", false, {}},
      {R"("text")", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      {R"({"name":"unterminated)", false, {}},
      {R"({"name":)", false, {}},
  };
  for (const auto& c : cases) {
    Rec r;
    // "keep" marks the rows about null: the record starts with values other than the defaults, so
    // a null that reset a field would show.
    if (c.want.name == "keep") r = Rec{"keep", 7, false};
    bool ok = decode(c.body, r);
    EXPECT_EQ(ok, c.ok) << c.body;
    // After a failure the record's contents are not checked, since some fields may already have
    // been set.
    if (!c.ok) continue;
    EXPECT_EQ(r.name, c.want.name) << c.body;
    EXPECT_EQ(r.size, c.want.size) << c.body;
    EXPECT_EQ(r.flag, c.want.flag) << c.body;
  }
}

TEST(JsonDecode, InvalidUtf8InStringsBecomesReplacement) {
  Rec r;
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // the \xff escape.
  ASSERT_TRUE(
      decode("{\"name\":\"a\xff"
             "b\"}",
             r));
  EXPECT_EQ(r.name,
            "a\xef\xbf\xbd"
            "b");
}

// Unlike parseFirst, which ignores what follows the first value, parseOnly accepts nothing but
// white space after it.
TEST(JsonParseOnly, OneValueAndWhiteSpace) {
  EXPECT_TRUE(json::parseOnly("{\"a\":1}"));
  EXPECT_TRUE(json::parseOnly(" {\"a\":1} \r\n\t"));
  EXPECT_FALSE(json::parseOnly("{\"a\":1}x"));
  EXPECT_FALSE(json::parseOnly("{\"a\":1}{}"));
  EXPECT_FALSE(json::parseOnly(""));
}

namespace {
// Gives depth arrays inside one another around inner: nested(2, "1") is [[1]].
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// {"k0":0,"k1":0,...} with n members.
std::string keys(std::size_t n) {
  // The keys are all different, so the member count cannot shrink by duplicates being merged.
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

// [0,0,...] with n elements.
std::string elements(std::size_t n, std::string_view each = "0") {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += each;
  }
  return s + "]";
}
}  // namespace

TEST(JsonLimits, DepthAndValueCountAreBoundedWhileParsing) {
  const json::Limits limits;
  struct Case {
    std::string what, text;
    bool ok;
  };
  // The bounds are inclusive. An enclosing object uses up one level, so only limits.depth - 1
  // arrays fit inside it; an array uses up one value, so only limits.values - 1 elements fit.
  const Case cases[] = {
      {"deepest allowed", nested(limits.depth, "1"), true},
      {"one level deeper", nested(limits.depth + 1), false},
      {"objects nest the same way", "{\"a\":" + nested(limits.depth - 1) + "}", true},
      {"an object one level deeper", "{\"a\":" + nested(limits.depth) + "}", false},
      // The array itself counts as one value.
      {"most values", elements(limits.values - 1), true},
      {"one value more", elements(limits.values), false},
      {"most members", keys(limits.values - 1), true},  // a member counts by its value; the key is free
      {"members past the bound", keys(limits.values), false},
      {"empty containers count", elements(limits.values, "[]"), false},
      // The bombs: a megabyte of "[" and an object of 130,000 keys.
      {"1 MiB of nesting", nested(512 * 1024), false},
      {"130,000 keys", keys(130000), false},
  };
  for (const auto& c : cases) {
    // Each text is a single value with nothing after it, so both parsers must give the same
    // answer.
    EXPECT_EQ(json::parseFirst(c.text).has_value(), c.ok) << c.what;
    EXPECT_EQ(json::parseOnly(c.text).has_value(), c.ok) << c.what;
  }
  // Whatever follows the first value is not parsed, so it is not counted either.
  EXPECT_TRUE(json::parseFirst("{\"a\":1}" + nested(512 * 1024)));
  // A caller may ask for other bounds.
  EXPECT_TRUE(json::parseFirst(elements(10000), json::Limits{4, 10001}));
  // Five arrays are far below the 10001 values allowed, so only the depth bound of 4 can refuse
  // them. The 10000 elements above and their array make exactly 10001.
  EXPECT_FALSE(json::parseFirst(nested(5), json::Limits{4, 10001}));
}
