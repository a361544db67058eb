#include "http/content_coding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vq::http::chooseContentCoding;
using vq::http::ContentCoding;

TEST(ContentCoding, ChosenByAcceptEncoding) {
  constexpr auto I = ContentCoding::Identity;
  constexpr auto G = ContentCoding::Gzip;
  constexpr auto B = ContentCoding::Brotli;
  struct Case {
    std::optional<std::string> header;
    ContentCoding both, gzipOnly;  // with gzip and Brotli stored; with gzip alone
  };
  const Case cases[] = {
      {std::nullopt, I, I},  // no header: identity
      {"", I, I},            // an empty list accepts identity only
      {"gzip", G, G},
      {"br", B, I},                       // gzip not named: not acceptable
      {"gzip, deflate, br, zstd", B, G},  // Chromium on a secure page
      {"gzip, deflate", G, G},            // Chromium over plain http
      {"br;q=0.5, gzip;q=0.8", G, G},     // q-values decide, not the order
      {"gzip;q=0.5, br;q=0.5", B, G},     // a tie goes to the smaller form
      {"br;q=1.0, gzip;q=0.999", B, G},
      {"gzip;q=0, br", B, I},  // q=0: not acceptable
      {"gzip;q=0.000, br;q=0", I, I},
      {"identity", I, I},
      {"identity;q=1, gzip;q=0.5", I, I},  // identity named higher wins
      {"gzip;q=0.001", G, G},              // anything named beats identity left unnamed
      {"*", B, G},
      {"*;q=0.3, gzip", G, G},
      {"*;q=0", I, I},  // nothing acceptable: identity all the same
      {"*;q=0, identity;q=0", I, I},
      {"br;q=0, *", G, G},  // the named entry holds over "*"
      {"GZIP", G, G},       // codings compare without case
      {"x-gzip", G, G},
      {"gzip ; Q=0.7 , br ; q=0.6", G, G},     // blanks and an upper-case Q
      {"gzip;q=2, br", B, I},                  // not a q-value: that entry is ignored
      {"gzip;q=0.5000, br;q=.5", I, I},        // too many digits; no leading digit
      {"gzip;level=9;q=0.4, br;q=0.3", G, G},  // other parameters are passed over
      {"gzip;q=0, gzip", I, I},                // the first entry for a coding holds
      {"compress, deflate", I, I},             // nothing stored is named
      {",, gzip ,", G, G},                     // empty list members
  };
  for (const auto& k : cases) {
    const std::string label = k.header ? "\"" + *k.header + "\"" : "(none)";
    std::optional<std::string_view> header;
    if (k.header) header = *k.header;
    EXPECT_EQ(chooseContentCoding(header, true, true), k.both) << label;
    EXPECT_EQ(chooseContentCoding(header, true, false), k.gzipOnly) << label;
    EXPECT_EQ(chooseContentCoding(header, false, false), ContentCoding::Identity) << label;
  }
  EXPECT_EQ(vq::http::contentCodingName(G), "gzip");
  EXPECT_EQ(vq::http::contentCodingName(B), "br");
  EXPECT_EQ(vq::http::contentCodingName(I), "");
}

TEST(ContentCoding, NoneMatchComparesTagsWeakly) {
  struct Case {
    const char* header;
    bool holds;
  };
  const Case cases[] = {
      {"\"abc-br\"", true},
      {"W/\"abc-br\"", true},
      {"\"abc\"", false},  // the identity form's tag is another tag
      {"\"abc-gzip\"", false},
      {"\"x\", \"abc-br\"", true},
      {" \"x\" ,W/\"abc-br\" ", true},
      {"*", true},
      {"abc-br", false},  // unquoted is no entity tag
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(vq::http::noneMatchHolds(k.header, "\"abc-br\""), k.holds) << k.header;
}

}  // namespace
