/*
 * Walks a text one decoded character at a time and builds its quoted form: printable characters
 * are copied byte for byte, the rest become escapes. The step comes from unicode::decodeAt, so a
 * multi-byte character is handled whole and an invalid byte is escaped alone.
 */
#include "base/quote_text.h"

#include "base/hex.h"
#include "base/unicode.h"

namespace vq {
namespace {

bool isPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  // The plain space 0x20 is in none of these ranges and stays readable, while look-alikes such as
  // U+00A0 and U+3000 get escaped.
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
      (c >= 0xE000 && c <= 0xF8FF) || c == 0x061C || c == 0x180E || (c >= 0x0600 && c <= 0x0605) || c == 0x06DD ||
      c == 0x070F || c >= 0xF0000) {
    return false;
  }
  return true;
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto d = unicode::decodeAt(s, i);
    if (!d.valid) {
      // Through unsigned char, a byte such as 0xFF reaches appendHex as 255, not as a negative
      // number where char is signed.
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      appendHex(out, b, 2);
      i += 1;
      continue;
    }
    char32_t c = d.cp;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // The digit count follows the size of the value: 0x1B gets two digits, U+2028 four,
          // U+F0000 eight.
          if (c < 0x80) {
            out += "\\x";
            appendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
          } else {
            out += "\\U";
            appendHex(out, c, 8);
          }
      }
    }
    i += d.size;
  }
  out += '"';
  return out;
}

}  // namespace vq
