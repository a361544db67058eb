/*
 * Decodes and encodes UTF-8 and builds the text helpers on top of that. Apart from the bytewise
 * ASCII comparison, the functions that read a text advance by the size decodeAt reports, at least
 * 1, so their loops end on malformed input too and their cuts fall between characters. Nothing
 * here keeps state between calls.
 */
#include "base/unicode.h"

#include "base/hex.h"

namespace vq::unicode {

// The lead byte fixes the length, and each continuation byte adds six bits. E2 82 AC gives 0x2000
// | 0x80 | 0x2C = 0x20AC with size 3.
Decoded decodeAt(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  // Gives the low six bits of the k-th following byte, or -1 when the text ends first or the byte
  // is not of the form 10xxxxxx.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // A broken sequence uses up just its first byte, and decoding resumes at the next one: E2 82 at
  // the end of a text counts as two invalid bytes.
  const Decoded bad{kReplacement, 1, false};
  // C0 and C1 are left out because they could encode only values below 0x80, which take one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return bad;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1);
    if (c1 < 0) return bad;
    // c1 has already lost its marker bits, so 0x20 here means the byte 0xA0: after E0 only A0 to
    // BF pass, after ED only 80 to 9F.
    if (b0 == 0xE0 && c1 < 0x20) return bad;   // overlong
    if (b0 == 0xED && c1 >= 0x20) return bad;  // surrogates
    int c2 = cont(2);
    if (c2 < 0) return bad;
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1);
    if (c1 < 0) return bad;
    // Likewise 0x10 means the byte 0x90: F0 needs at least 90 next, F4 at most 8F.
    if (b0 == 0xF0 && c1 < 0x10) return bad;   // overlong
    if (b0 == 0xF4 && c1 >= 0x10) return bad;  // above U+10FFFF
    int c2 = cont(2);
    if (c2 < 0) return bad;
    int c3 = cont(3);
    if (c3 < 0) return bad;
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4, true};
  }
  // Stray continuation bytes, C0, C1 and F5 to FF end up here.
  return bad;
}

// Expects a code point up to U+10FFFF and does not check it; a surrogate would come out as three
// bytes that decodeAt rejects.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // Stops at U+200A, so the zero-width space U+200B does not count as white space.
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto d = decodeAt(s, start);
    if (!d.valid || !isSpace(d.cp)) break;
    start += d.size;
  }
  // Walk forward remembering where the last non-space character ended.
  std::size_t end = start, i = start;
  while (i < s.size()) {
    auto d = decodeAt(s, i);
    i += d.size;
    // An invalid byte counts as text and is kept. In "a b" followed by two spaces, end moves to 1,
    // then to 3, and stays there; a text of white space alone leaves end at start and gives an
    // empty view.
    if (!d.valid || !isSpace(d.cp)) end = i;
  }
  return s.substr(start, end - start);
}

std::size_t countChars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII skips the decoder for speed; decodeAt would report 1 as well.
    i += b < 0x80 ? 1 : decodeAt(s, i).size;
  }
  return n;
}

std::string_view firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : decodeAt(s, i).size;
  }
  return s.substr(0, i);
}

std::string_view firstBytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t next = i + (b < 0x80 ? 1 : decodeAt(s, i).size);
    // Checked before i moves, so a character that does not fit is left out whole: C3 A9 with n = 1
    // gives an empty view.
    if (next > n) break;
    i = next;
  }
  return s.substr(0, i);
}

namespace {
std::size_t utf16UnitsOf(const Decoded& d) { return d.valid && d.cp > 0xFFFF ? 2 : 1; }
}  // namespace

std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeAt(s, i);
    n += utf16UnitsOf(d);
    i += d.size;
  }
  return n;
}

std::string_view firstUtf16Units(std::string_view s, std::size_t n) {
  std::size_t i = 0, units = 0;
  while (i < s.size()) {
    auto d = decodeAt(s, i);
    // A surrogate pair is not split: for U+1F600 and n = 1 the result is empty. The walk stops
    // there and does not look for a later character that would fit.
    if (units + utf16UnitsOf(d) > n) break;
    units += utf16UnitsOf(d);
    i += d.size;
  }
  return s.substr(0, i);
}

// The result can be shorter than s, since dotless i (two bytes) becomes one, so offsets in one do
// not apply to the other. Other non-ASCII characters and invalid bytes pass unchanged.
std::string toUpperForCompare(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeAt(s, i);
    if (d.valid && d.cp >= 'a' && d.cp <= 'z') {
      out += static_cast<char>(d.cp - 32);
    } else if (d.valid && d.cp == 0x131) {  // dotless i
      out += 'I';
    } else if (d.valid && d.cp == 0x17F) {  // long s
      out += 'S';
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

// Lengths can shrink here too: the Kelvin sign goes from three bytes to one.
std::string toLowerForCompare(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeAt(s, i);
    if (d.valid && d.cp >= 'A' && d.cp <= 'Z') {
      out += static_cast<char>(d.cp + 32);
    } else if (d.valid && d.cp == 0x130) {  // capital I with dot
      out += 'i';
    } else if (d.valid && d.cp == 0x212A) {  // Kelvin sign
      out += 'k';
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Folding ASCII never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool isBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Backslashes are not doubled, so a typed backslash and n looks like an escaped line feed; the
// output is for reading, not for converting back.
std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = decodeAt(s, i);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (d.cp == '\t') {
      out += "\\t";
    } else if (d.cp == '\n') {
      out += "\\n";
    } else if (d.cp == '\r') {
      // Tab, line feed and carriage return must be tested before the general control range below,
      // or they would show as \x escapes.
      out += "\\r";
    } else if (d.cp < 0x20 || d.cp == 0x7F) {
      out += "\\x";
      appendHex(out, d.cp, 2);
    } else if ((d.cp >= 0x80 && d.cp <= 0x9F) || isBidiControl(d.cp) || d.cp == 0x2028 || d.cp == 0x2029) {
      out += "\\u";
      appendHex(out, d.cp, 4);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace vq::unicode
