/*
 * Checks the text forms of bytes and code points: fixed-width hexadecimal, percent encoding and
 * the escapes of quoted text.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "base/quote_text.h"

using vq::HexCase;

TEST(Hex, DigitsInEachCase) {
  struct Case {
    std::uint32_t value;
    int count;
    HexCase letters;
    const char* text;
  };
  // The count fixes the width: 0x3c with 4 digits is padded to "003c", and 0x1ab with 2 loses its
  // leading 1.
  const Case cases[] = {
      {0x0, 2, HexCase::Lower, "00"},
      {0xab, 2, HexCase::Lower, "ab"},
      {0xab, 2, HexCase::Upper, "AB"},
      {0x3c, 4, HexCase::Lower, "003c"},
      {0x200b, 4, HexCase::Lower, "200b"},
      {0x10fffd, 8, HexCase::Lower, "0010fffd"},
      {0xfedcba98, 8, HexCase::Upper, "FEDCBA98"},
      {0x1ab, 2, HexCase::Lower, "ab"},  // only the low digits
  };
  for (const Case& c : cases) {
    // Starting with "x" shows that appendHex adds to the string and keeps what was there.
    std::string out = "x";
    vq::appendHex(out, c.value, c.count, c.letters);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
  }
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xf0, 0xff};
  EXPECT_EQ(vq::hexLower(bytes, sizeof bytes), "000ff0ff");
}

TEST(Hex, PercentEncodingKeepsLettersDigitsAndTheGivenBytes) {
  EXPECT_EQ(vq::percentEncode("aZ09", ""), "aZ09");
  EXPECT_EQ(vq::percentEncode("a b/c", "/"), "a%20b/c");
  EXPECT_EQ(vq::percentEncode("a b/c", ""), "a%20b%2Fc");
  // Encoding goes byte by byte, so a three-byte UTF-8 letter gives three escapes and the invalid
  // byte 0xff still gives one.
  EXPECT_EQ(vq::percentEncode("\xe0\xa6\x95\xff", ""), "%E0%A6%95%FF");
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  EXPECT_EQ(vq::percentEncode(std::string("\0%", 2), ""), "%00%25");
}

// Error messages show a flag's value with lowercase hexadecimal escapes.
TEST(Hex, QuotedTextEscapes) {
  struct Case {
    std::string in;
    const char* quoted;
  };
  // The escape grows with the code point: two digits for a control or invalid byte, four for
  // U+200B, eight for U+F0000.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {std::string("\x01\x1f", 2), "\"\\x01\\x1f\""},
      {"bad\xfe", "\"bad\\xfe\""},
      {"zero\xe2\x80\x8bwidth", "\"zero\\u200bwidth\""},
      {"private\xf3\xb0\x80\x80", "\"private\\U000f0000\""},
      {"q\"b\\s\t", "\"q\\\"b\\\\s\\t\""},
  };
  for (const Case& c : cases) EXPECT_EQ(vq::quoteText(c.in), c.quoted) << c.in;
}
