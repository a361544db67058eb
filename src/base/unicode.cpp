#include "base/unicode.h"

#include "base/hex.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

namespace {

bool inRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

// Characters drawn with no room of their own (Unicode's default-ignorable ones, among them the
// bidirectional controls), control characters and the line and paragraph separators: none of
// them is a visible part of a name.
bool takesNoRoom(char32_t c) {
  if (c < 0x20 || inRange(c, 0x7F, 0x9F)) return true;
  switch (c) {
    case 0x00AD:  // soft hyphen
    case 0x034F:  // combining grapheme joiner
    case 0x061C:  // Arabic letter mark
    case 0x115F:  // Hangul fillers: blank "letters" that make a name look empty or longer
    case 0x1160:
    case 0x3164:
    case 0xFFA0:
    case 0xFEFF:  // zero-width no-break space
      return true;
    default: break;
  }
  return inRange(c, 0x17B4, 0x17B5) || inRange(c, 0x180B, 0x180F) || inRange(c, 0x200B, 0x200F) ||
         inRange(c, 0x2028, 0x202E) || inRange(c, 0x2060, 0x206F) || inRange(c, 0xFE00, 0xFE0F) ||
         inRange(c, 0xFFF0, 0xFFF8) || inRange(c, 0x1BCA0, 0x1BCA3) || inRange(c, 0x1D173, 0x1D17A) ||
         inRange(c, 0xE0000, 0xE0FFF);
}

// The viramas (and Khmer coeng, Myanmar asat) of the Indic scripts: a joiner beside one chooses
// how the conjunct is written.
bool isVirama(char32_t c) {
  switch (c) {
    case 0x094D:
    case 0x09CD:
    case 0x0A4D:
    case 0x0ACD:
    case 0x0B4D:
    case 0x0BCD:
    case 0x0C4D:
    case 0x0CCD:
    case 0x0D4D:
    case 0x0DCA:
    case 0x1039:
    case 0x103A:
    case 0x17D2: return true;
    default: return false;
  }
}

bool isArabicScript(char32_t c) {
  return (inRange(c, 0x0620, 0x06FF) && c != 0x0640) || inRange(c, 0x0750, 0x077F) || inRange(c, 0x08A0, 0x08FF) ||
         inRange(c, 0xFB50, 0xFDFF) || inRange(c, 0xFE70, 0xFEFC);
}

// The pictures an emoji ZWJ sequence joins (people, hearts, flags, objects, signs such as the
// female sign), roughly Unicode's Extended_Pictographic: enough for the sequences keyboards type.
bool isPictograph(char32_t c) {
  return c == 0x00A9 || c == 0x00AE || inRange(c, 0x2190, 0x21FF) || inRange(c, 0x2300, 0x23FF) ||
         inRange(c, 0x2460, 0x24FF) || inRange(c, 0x25A0, 0x27BF) || inRange(c, 0x2900, 0x297F) ||
         inRange(c, 0x2B00, 0x2BFF) || inRange(c, 0x1F000, 0x1FAFF);
}

// Generic combining marks, which stack on whatever letter they follow (Indic vowel signs are
// in their scripts' own blocks and are not among them).
bool isGenericMark(char32_t c) {
  return inRange(c, 0x0300, 0x036F) || inRange(c, 0x1AB0, 0x1AFF) || inRange(c, 0x1DC0, 0x1DFF) ||
         inRange(c, 0x20D0, 0x20FF) || inRange(c, 0xFE20, 0xFE2F);
}

bool breaksLine(char32_t c) { return (c >= '\t' && c <= '\r') || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Whether a character that takes no room stays in a shown name, given the character kept
// before it (0 when none) and the one that follows it in the text (0 when none).
bool keptInName(char32_t c, char32_t before, char32_t after) {
  if (c == kZwj || c == kZwnj) {
    if (before == 0) return false;
    if (isVirama(before) || isVirama(after)) return true;
    if (isArabicScript(before) && isArabicScript(after)) return true;
    return c == kZwj && (isPictograph(before) || before == 0xFE0F) && isPictograph(after);
  }
  if (c == 0xFE0E || c == 0xFE0F) return before != 0 && !takesNoRoom(before);
  if (inRange(c, 0x180B, 0x180F)) return inRange(before, 0x1820, 0x18AF);
  return false;
}

// Vietnamese stacks two marks on a letter, and a few languages three; more only pile up over the
// line above and the text around the name.
constexpr std::size_t kMostMarksInARow = 4;

}  // namespace

std::string cleanName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t before = 0;
  std::size_t marks = 0;
  bool lineBroken = false;  // the last character kept stands for a line break
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decodeAt(s, i);
    i += d.size;
    char32_t c = d.cp;
    if (takesNoRoom(c)) {
      if (breaksLine(c)) {
        // A line break of two characters ("\r\n"), or a run of them, is one space.
        if (lineBroken) continue;
        c = ' ';
      } else {
        char32_t after = i < s.size() ? decodeAt(s, i).cp : 0;
        if (!keptInName(c, before, after)) continue;
      }
    }
    if (isGenericMark(c)) {
      if (++marks > kMostMarksInARow) continue;
    } else {
      marks = 0;
    }
    appendUtf8(out, c);
    lineBroken = breaksLine(d.cp);
    before = c;
  }
  return out;
}

namespace {

// The plain lower-case letter of each of U+00C0-U+017F (Latin-1 and Latin Extended-A: the
// accented letters of the languages written in Latin), '.' where there is none.
constexpr std::string_view kLatinBase =
    "aaaaaa.ceeeeiiiidnooooo.ouuuuy..aaaaaa.ceeeeiiiidnooooo.ouuuuy.y"
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii..jjkk.lllllll"
    "lllnnnnnn...oooooo..rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzz.";

// Cyrillic and Greek letters, in lower case, that look like a Latin letter in common fonts
// (their capitals are folded to them first): the letters a keyboard of either script types in
// place of a Latin one. Greek eta, nu and upsilon are listed as their capitals look (H, N, Y).
struct LookAlike {
  char32_t c;
  char latin;
};
constexpr std::array<LookAlike, 38> kLookAlikes{{
    {0x03B1, 'a'}, {0x03B2, 'b'}, {0x03B5, 'e'}, {0x03B6, 'z'}, {0x03B7, 'h'}, {0x03B9, 'i'}, {0x03BA, 'k'},
    {0x03BC, 'm'}, {0x03BD, 'n'}, {0x03BF, 'o'}, {0x03C1, 'p'}, {0x03C4, 't'}, {0x03C5, 'y'}, {0x03C7, 'x'},
    {0x03F2, 'c'}, {0x03F3, 'j'}, {0x0430, 'a'}, {0x0432, 'b'}, {0x0435, 'e'}, {0x043A, 'k'}, {0x043C, 'm'},
    {0x043D, 'h'}, {0x043E, 'o'}, {0x0440, 'p'}, {0x0441, 'c'}, {0x0442, 't'}, {0x0443, 'y'}, {0x0445, 'x'},
    {0x0455, 's'}, {0x0456, 'i'}, {0x0458, 'j'}, {0x04BB, 'h'}, {0x04CF, 'l'}, {0x0501, 'd'}, {0x051B, 'q'},
    {0x051D, 'w'}, {0x04AF, 'y'}, {0x0261, 'g'},
}};

// Lower case for the letters a skeleton compares: ASCII, Latin-1 and Latin Extended-A (folded to
// their plain letter at once), Greek and Cyrillic.
char32_t foldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (inRange(c, 0x00C0, 0x017F)) {
    char base = kLatinBase[c - 0x00C0];
    return base == '.' ? c : static_cast<char32_t>(base);
  }
  if (inRange(c, 0x0391, 0x03A9)) return c + 0x20;
  if (c == 0x03C2) return 0x03C3;  // final sigma
  if (c == 0x03F9) return 0x03F2;  // capital lunate sigma
  if (c == 0x037F) return 0x03F3;  // capital yot
  if (inRange(c, 0x0410, 0x042F)) return c + 0x20;
  if (inRange(c, 0x0400, 0x040F)) return c + 0x50;
  if (c == 0x04C0) return 0x04CF;  // palochka
  if ((inRange(c, 0x0460, 0x0481) || inRange(c, 0x048A, 0x04BF) || inRange(c, 0x04D0, 0x052F)) && c % 2 == 0) {
    return c + 1;
  }
  if (inRange(c, 0x04C1, 0x04CE) && c % 2 == 1) return c + 1;
  return c;
}

// Full-width forms and the letter-like symbols that stand for an ASCII letter or digit.
char32_t foldWidth(char32_t c) {
  if (inRange(c, 0xFF01, 0xFF5E)) return c - 0xFEE0;
  if (inRange(c, 0x1D400, 0x1D6A3)) {  // mathematical alphanumerics, 52 letters per style
    char32_t k = (c - 0x1D400) % 52;
    return k < 26 ? 'A' + k : 'a' + (k - 26);
  }
  if (inRange(c, 0x1D7CE, 0x1D7FF)) return '0' + (c - 0x1D7CE) % 10;
  if (inRange(c, 0x24B6, 0x24CF)) return 'A' + (c - 0x24B6);  // circled letters
  if (inRange(c, 0x24D0, 0x24E9)) return 'a' + (c - 0x24D0);
  if (inRange(c, 0x2010, 0x2015) || c == 0x2212 || c == 0xFE58 || c == 0xFE63) return '-';
  return c;
}

char32_t latinTwin(char32_t c) {
  for (const auto& l : kLookAlikes) {
    if (l.c == c) c = static_cast<char32_t>(l.latin);
  }
  switch (c) {
    case '0': return 'o';
    case '1':
    case 'i':
    case '|': return 'l';
    case 0x0131: return 'l';  // dotless i
    default: return c;
  }
}

}  // namespace

std::string nameSkeleton(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decodeAt(s, i);
    i += d.size;
    char32_t c = d.cp;
    if (takesNoRoom(c) && !breaksLine(c)) continue;
    if (isGenericMark(c)) continue;
    if (isSpace(c) || breaksLine(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    c = latinTwin(foldCase(foldWidth(c)));
    appendUtf8(out, c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  // Letters that pass for one when set side by side.
  for (auto [pair, one] : {std::pair<std::string_view, std::string_view>{"rn", "m"}, {"vv", "w"}}) {
    for (std::size_t at = 0; (at = out.find(pair, at)) != std::string::npos;) out.replace(at, pair.size(), one);
  }
  return out;
}

namespace {

enum class Script : std::uint8_t {
  Common,  // digits, punctuation, symbols, emoji, marks, and scripts this table does not list
  Latin,
  Greek,
  Cyrillic,
  Armenian,
  Hebrew,
  Arabic,
  Syriac,
  Thaana,
  Devanagari,
  Bengali,
  Gurmukhi,
  Gujarati,
  Oriya,
  Tamil,
  Telugu,
  Kannada,
  Malayalam,
  Sinhala,
  Thai,
  Lao,
  Tibetan,
  Myanmar,
  Georgian,
  Hangul,
  Ethiopic,
  Cherokee,
  Khmer,
  Mongolian,
  Hiragana,
  Katakana,
  Bopomofo,
  Han,
  Coptic,
  Lisu,
};

struct ScriptRange {
  char32_t first, last;
  Script script;
};

// The letters of the scripts names are written in, and of those whose letters pass for Latin
// ones (Greek, Cyrillic, Armenian, Cherokee, Coptic, Lisu), by block; sorted. Punctuation kept
// inside a block (the Devanagari danda, which Bengali writes too, the Thai baht sign) counts as
// Common.
constexpr ScriptRange kScripts[] = {
    {0x0041, 0x005A, Script::Latin},      {0x0061, 0x007A, Script::Latin},    {0x00AA, 0x00AA, Script::Latin},
    {0x00BA, 0x00BA, Script::Latin},      {0x00C0, 0x00D6, Script::Latin},    {0x00D8, 0x00F6, Script::Latin},
    {0x00F8, 0x02AF, Script::Latin},      {0x0370, 0x0373, Script::Greek},    {0x0376, 0x037D, Script::Greek},
    {0x037F, 0x03E1, Script::Greek},      {0x03E2, 0x03EF, Script::Coptic},   {0x03F0, 0x03FF, Script::Greek},
    {0x0400, 0x052F, Script::Cyrillic},   {0x0531, 0x058F, Script::Armenian}, {0x0591, 0x05FF, Script::Hebrew},
    {0x0620, 0x063F, Script::Arabic},     {0x0641, 0x064A, Script::Arabic},   {0x066E, 0x06D3, Script::Arabic},
    {0x06D5, 0x06FF, Script::Arabic},     {0x0700, 0x074F, Script::Syriac},   {0x0750, 0x077F, Script::Arabic},
    {0x0780, 0x07BF, Script::Thaana},     {0x08A0, 0x08FF, Script::Arabic},   {0x0900, 0x0963, Script::Devanagari},
    {0x0966, 0x097F, Script::Devanagari}, {0x0980, 0x09FF, Script::Bengali},  {0x0A00, 0x0A7F, Script::Gurmukhi},
    {0x0A80, 0x0AFF, Script::Gujarati},   {0x0B00, 0x0B7F, Script::Oriya},    {0x0B80, 0x0BFF, Script::Tamil},
    {0x0C00, 0x0C7F, Script::Telugu},     {0x0C80, 0x0CFF, Script::Kannada},  {0x0D00, 0x0D7F, Script::Malayalam},
    {0x0D80, 0x0DFF, Script::Sinhala},    {0x0E01, 0x0E3E, Script::Thai},     {0x0E40, 0x0E7F, Script::Thai},
    {0x0E80, 0x0EFF, Script::Lao},        {0x0F00, 0x0FFF, Script::Tibetan},  {0x1000, 0x109F, Script::Myanmar},
    {0x10A0, 0x10FF, Script::Georgian},   {0x1100, 0x11FF, Script::Hangul},   {0x1200, 0x139F, Script::Ethiopic},
    {0x13A0, 0x13FF, Script::Cherokee},   {0x1780, 0x17FF, Script::Khmer},    {0x1800, 0x18AF, Script::Mongolian},
    {0x1C80, 0x1C8F, Script::Cyrillic},   {0x1C90, 0x1CBF, Script::Georgian}, {0x1D00, 0x1D25, Script::Latin},
    {0x1D26, 0x1D2A, Script::Greek},      {0x1D2B, 0x1D2B, Script::Cyrillic}, {0x1D2C, 0x1DBF, Script::Latin},
    {0x1E00, 0x1EFF, Script::Latin},      {0x1F00, 0x1FFF, Script::Greek},    {0x2C60, 0x2C7F, Script::Latin},
    {0x2C80, 0x2CFF, Script::Coptic},     {0x2D00, 0x2D2F, Script::Georgian}, {0x2DE0, 0x2DFF, Script::Cyrillic},
    {0x2E80, 0x2FDF, Script::Han},        {0x3005, 0x3005, Script::Han},      {0x3007, 0x3007, Script::Han},
    {0x3021, 0x3029, Script::Han},        {0x3038, 0x303B, Script::Han},      {0x3041, 0x309F, Script::Hiragana},
    {0x30A0, 0x30FF, Script::Katakana},   {0x3105, 0x312F, Script::Bopomofo}, {0x3131, 0x318E, Script::Hangul},
    {0x31A0, 0x31BF, Script::Bopomofo},   {0x31F0, 0x31FF, Script::Katakana}, {0x3400, 0x4DBF, Script::Han},
    {0x4E00, 0x9FFF, Script::Han},        {0xA4D0, 0xA4FF, Script::Lisu},     {0xA640, 0xA69F, Script::Cyrillic},
    {0xA720, 0xA7FF, Script::Latin},      {0xA960, 0xA97F, Script::Hangul},   {0xAB30, 0xAB6F, Script::Latin},
    {0xAB70, 0xABBF, Script::Cherokee},   {0xAC00, 0xD7FF, Script::Hangul},   {0xF900, 0xFAFF, Script::Han},
    {0xFB00, 0xFB06, Script::Latin},      {0xFB1D, 0xFB4F, Script::Hebrew},   {0xFB50, 0xFDFF, Script::Arabic},
    {0xFE70, 0xFEFC, Script::Arabic},     {0xFF21, 0xFF3A, Script::Latin},    {0xFF41, 0xFF5A, Script::Latin},
    {0xFF66, 0xFF6F, Script::Katakana},   {0xFF71, 0xFF9D, Script::Katakana}, {0xFFA1, 0xFFDC, Script::Hangul},
    {0x20000, 0x3FFFF, Script::Han},
};

Script scriptOf(char32_t c) {
  auto it = std::upper_bound(std::begin(kScripts), std::end(kScripts), c,
                             [](char32_t v, const ScriptRange& r) { return v < r.first; });
  if (it == std::begin(kScripts)) return Script::Common;
  --it;
  return c <= it->last ? it->script : Script::Common;
}

using ScriptSet = std::uint64_t;
constexpr ScriptSet bit(Script s) { return ScriptSet{1} << static_cast<unsigned>(s); }

}  // namespace

bool mixesScripts(std::string_view s) {
  ScriptSet seen = 0;
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decodeAt(s, i);
    i += d.size;
    if (Script sc = scriptOf(d.cp); sc != Script::Common) seen |= bit(sc);
  }
  const bool latin = seen & bit(Script::Latin);
  ScriptSet others = seen & ~bit(Script::Latin);
  // The mixes Chinese, Japanese and Korean are written in, each with Latin or without.
  const ScriptSet han = bit(Script::Han);
  for (ScriptSet cjk :
       {han | bit(Script::Hiragana) | bit(Script::Katakana), han | bit(Script::Bopomofo), han | bit(Script::Hangul)}) {
    if (others != 0 && (others & ~cjk) == 0) return false;
  }
  if (others == 0) return false;
  if ((others & (others - 1)) != 0) return true;  // two scripts besides Latin
  // Cyrillic and Greek share most of their capitals' shapes with Latin, and Cherokee, Coptic and
  // Lisu, written by few, many of theirs.
  return latin && (others & (bit(Script::Cyrillic) | bit(Script::Greek) | bit(Script::Cherokee) | bit(Script::Coptic) |
                             bit(Script::Lisu))) != 0;
}

}  // namespace vq::unicode
