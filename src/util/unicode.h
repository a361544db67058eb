#pragma once
// UTF-8 helpers with the rules the program needs everywhere: invalid bytes count as one
// character each, white space is the Unicode set, and case mapping is just enough to
// compare against our ASCII tables (reserved device names, extensions).
#include <cstddef>
#include <string>
#include <string_view>

namespace vq::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;       // kReplacement for an invalid byte
  std::size_t size;  // bytes consumed, 1 for an invalid byte
  bool valid;
};

// Decodes the character at s[i] (i < s.size()).
Decoded decodeAt(std::string_view s, std::size_t i);

void appendUtf8(std::string& out, char32_t cp);

bool isSpace(char32_t cp);

// Leading and trailing Unicode white space removed.
std::string_view trimSpace(std::string_view s);

// Number of characters; each invalid byte counts as one.
std::size_t countChars(std::string_view s);

// The first n characters (never cuts a valid sequence).
std::string_view firstChars(std::string_view s, std::size_t n);

// The longest start of s that has at most n bytes and never cuts a valid sequence.
std::string_view firstBytes(std::string_view s, std::size_t n);

// Upper/lower case for comparison with ASCII tables: ASCII letters, plus the few non-ASCII
// letters whose case partner is ASCII (dotless i, long s, dotted capital I, Kelvin sign).
std::string toUpperForCompare(std::string_view s);
std::string toLowerForCompare(std::string_view s);

// ASCII-only case-insensitive equality.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace vq::unicode
