/*
 * Checks how parseRange turns a Range header and a file size into a kind and a list of ranges. The
 * header is either honoured, refused as unsatisfiable, or ignored so that the whole file is
 * served. The tests cover syntax, the cap on the number of parts, and a file of no bytes.
 */
#include <gtest/gtest.h>

#include "http/byte_ranges.h"

using vq::http::ByteRange;
using vq::http::parseRange;
using Kind = vq::http::RangeRequest::Kind;

TEST(ByteRanges, RangesOfAThousandBytes) {
  struct Case {
    const char* header;
    Kind kind;
    std::vector<ByteRange> ranges;
  };
  // A ByteRange is a start and a length, while the header's last byte is inclusive. So 0-99 gives
  // {0, 100}, 900-5000 is cut at the file's end to {900, 100}, and -10 starts at 1000 - 10 = 990.
  const Case cases[] = {
      {"bytes=0-99", Kind::Ranges, {{0, 100}}},
      {"bytes=990-", Kind::Ranges, {{990, 10}}},
      {"bytes=-10", Kind::Ranges, {{990, 10}}},
      {"bytes=-5000", Kind::Ranges, {{0, 1000}}},
      {"bytes=900-5000", Kind::Ranges, {{900, 100}}},
      {"bytes=999-999", Kind::Ranges, {{999, 1}}},
      {"BYTES = 0-0 , 10-19", Kind::Ranges, {{0, 1}, {10, 10}}},
      {"bytes=500-599,0-99", Kind::Ranges, {{500, 100}, {0, 100}}},  // order kept as asked
      {"bytes=0-9, ,20-29,", Kind::Ranges, {{0, 10}, {20, 10}}},     // empty list elements
      {"bytes=0-9,1000-1999", Kind::Ranges, {{0, 10}}},              // unsatisfiable ones dropped
      {"bytes=0-99999999999999999999999", Kind::Ranges, {{0, 1000}}},
      {"bytes=1000-", Kind::Unsatisfiable, {}},
      {"bytes=1000-2000,5000-", Kind::Unsatisfiable, {}},
      {"bytes=-0", Kind::Unsatisfiable, {}},
      {"bytes=99999999999999999999999-", Kind::Unsatisfiable, {}},
      // Ignored: other units, bad syntax, invalid items, overlaps, too many parts.
      {"items=0-1", Kind::Whole, {}},
      {"bytes", Kind::Whole, {}},
      {"bytes=", Kind::Whole, {}},
      {"bytes=,", Kind::Whole, {}},
      {"bytes=abc", Kind::Whole, {}},
      {"bytes=5", Kind::Whole, {}},
      {"bytes=-", Kind::Whole, {}},
      {"bytes=1-2-3", Kind::Whole, {}},
      {"bytes=+1-2", Kind::Whole, {}},
      {"bytes=10-5", Kind::Whole, {}},
      {"bytes=0-9,1000-1999,x", Kind::Whole, {}},
      {"bytes=0-99,50-149", Kind::Whole, {}},
      {"bytes=0-0,0-0", Kind::Whole, {}},
      {"bytes=-100,900-", Kind::Whole, {}},
  };
  for (const auto& c : cases) {
    auto r = parseRange(c.header, 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // Also proves that the list stays empty for the two kinds that serve no ranges.
    EXPECT_EQ(r.ranges, c.ranges) << c.header;
  }
}

TEST(ByteRanges, ManySmallRangesAreNotServedOneByOne) {
  std::string h = "bytes=";
  for (int i = 0; i < 100; ++i) h += std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1) + ",";
  EXPECT_EQ(parseRange(h, 1000).ranges.size(), 100u);
  // The 101st range lies past byte 999, so the size grows to 100000 below. Against 1000 bytes it
  // would be dropped as unsatisfiable and the count would stay at 100.
  h += "1000-1001";
  EXPECT_EQ(parseRange(h, 100000).kind, Kind::Whole);
  // A header as long as a request head may be costs no more than reading it.
  std::string huge = "bytes=";
  for (int i = 0; i < 20000; ++i) huge += "0-0,";
  EXPECT_EQ(parseRange(huge, 1000).kind, Kind::Whole);
}

TEST(ByteRanges, EmptyFile) {
  EXPECT_EQ(parseRange("bytes=0-", 0).kind, Kind::Unsatisfiable);
  // A suffix of an empty file gets the whole file, unlike a start position, which no byte can
  // satisfy.
  EXPECT_EQ(parseRange("bytes=-10", 0).kind, Kind::Whole);
}
