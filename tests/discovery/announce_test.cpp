/*
 * Checks the discovery message's JSON form: encoding is compared byte for byte, decoding by what
 * it accepts and which fields it fills.
 */
#include <gtest/gtest.h>

#include "discovery/announce.h"

using vq::Announce;
using vq::decodeAnnounce;
using vq::encodeAnnounce;

TEST(Announce, EncodesCompactInFieldOrder) {
  EXPECT_EQ(encodeAnnounce({"velquora", "0123456789abcdef", "OFFICE-PC", 8765, "3.0.1"}),
            R"({"app":"velquora","id":"0123456789abcdef","name":"OFFICE-PC","port":8765,"version":"3.0.1"})");
  // No version: the key is left out. Names are escaped by the JSON text rules.
  EXPECT_EQ(encodeAnnounce({"velquora", "x", "<b>&", 1, ""}),
            R"({"app":"velquora","id":"x","name":"\u003cb\u003e\u0026","port":1})");
}

TEST(Announce, DecodesOnlyOneValueWithWhiteSpaceAfterIt) {
  struct Case {
    const char* payload;
    bool ok;
  };
  // The second row has neither id nor name and still decodes, so a caller cannot take their
  // presence for granted. The port must be an integer that fits: 18446744073709551615 is 2^64 - 1
  // and must be refused, not wrapped to -1.
  for (Case c : {Case{R"({"app":"velquora","id":"a","name":"n","port":1})", true},
                 {"{\"app\":\"velquora\",\"port\":1} \r\n\t", true},
                 {R"({"APP":"velquora","Id":"a","NAME":"n","Port":1,"other":[1,2]})", true},
                 {R"({"app":"velquora","port":1}x)", false},
                 {R"({"app":"velquora","port":1}{})", false},
                 {R"({"app":"velquora","port":"1"})", false},
                 {R"({"app":"velquora","port":1.5})", false},
                 {R"({"app":"velquora","port":1e3})", false},
                 {R"({"app":"velquora","port":18446744073709551615})", false},
                 {R"(["velquora"])", false},
                 {"", false},
                 {"not json", false}}) {
    EXPECT_EQ(decodeAnnounce(c.payload).has_value(), c.ok) << c.payload;
  }
  // Keys match in any case. Decoding does not check the port's range: -7 comes through as it is.
  auto a = decodeAnnounce(R"({"APP":"velquora","Id":"a","NAME":"n","Port":-7})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->App, "velquora");
  EXPECT_EQ(a->ID, "a");
  EXPECT_EQ(a->Name, "n");
  EXPECT_EQ(a->Port, -7);
  // An absent version reads as empty, the counterpart of the encoder leaving out an empty one.
  EXPECT_EQ(a->Version, "");
}
