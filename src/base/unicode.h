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

// Length in UTF-16 code units, as Windows counts a name: a character beyond U+FFFF takes two, any
// other one (an invalid byte too, which becomes U+FFFD) one.
std::size_t utf16Length(std::string_view s);
// The longest start of s that has at most n UTF-16 units and never cuts a valid sequence.
std::string_view firstUtf16Units(std::string_view s, std::size_t n);

// Upper/lower case for comparison with ASCII tables: ASCII letters, plus the few non-ASCII
// letters whose case partner is ASCII (dotless i, long s, dotted capital I, Kelvin sign).
std::string toUpperForCompare(std::string_view s);
std::string toLowerForCompare(std::string_view s);

// ASCII-only case-insensitive equality.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The characters that change the order in which the text around them is shown: the bidirectional
// embeddings and overrides (U+202A-U+202E), isolates (U+2066-U+2069) and marks (U+200E, U+200F,
// U+061C). A right-to-left override shows "photo\u202egpj.exe" as "photoexe.jpg".
bool isBidiControl(char32_t cp);

// The text with everything a terminal would act on, or a reader would see as a line break, shown
// as an escape instead: C0 controls and DEL (\t, \n, \r, else \x1b), C1 controls, the
// bidirectional controls and the line and paragraph separators (\u009b, \u202e, \u2028), and
// bytes that are not UTF-8 (\xff, which a terminal in a legacy code page could take for a C1
// control). Everything else, backslashes included, stays as it is, so a path or a name in any
// script reads as typed; an escape is a sign that something unusual came.
std::string escapeControls(std::string_view s);

// Names that other devices chose (a PC's announced name, a sender's name) are shown to the user
// beside an address, and a user tells PCs apart by them. Three helpers keep such a name from
// lying about what it is.

// The name as it may be shown: without the bidirectional controls, which turn the text beside
// it around ("Boss \u202e)1.0.0.721(" shows the address reversed), and without the characters
// that take no room (zero-width spaces, word joiners, soft hyphens, fillers, tag characters),
// which make "OFF\u200bICE" a second "OFFICE" to the eye. Kept are the joiners that a script
// needs to be written: ZWJ and ZWNJ beside a virama (Bengali "\u09b0\u200d\u09cd\u09af" and
// explicit hasanta), between Arabic-script letters (Persian ZWNJ), and ZWJ between the pictures
// of an emoji sequence; emoji presentation selectors after a character, and Mongolian variation
// selectors after a Mongolian letter. Line breaks and tabs become spaces, other control
// characters go, invalid bytes become U+FFFD, and more than four generic combining marks in a
// row are cut to four (Vietnamese stacks two; a pile of them only covers the text around the
// name). Nothing is trimmed.
std::string cleanName(std::string_view s);

// What a name looks like, for telling whether two names would be taken for each other: the
// characters that take no room removed, letter case and full width folded, accents dropped,
// white space runs made one space and trimmed, and the letters that pass for Latin ones in
// common fonts (Cyrillic "\u0456" and "\u043e", Greek "\u039f", mathematical bold letters, "0"
// for "o", "1" and "I" for "l", "rn" for "m") written as those. Two names with the same
// skeleton would be taken for each other; the converse does not hold.
std::string nameSkeleton(std::string_view s);

// Whether the name's letters come from scripts that a name does not mix unless it wants to pass
// for another: Latin with Cyrillic or Greek (or Cherokee, Coptic, Lisu, whose letters pass for
// Latin ones too), or two scripts other than Latin, except the mixes Chinese, Japanese and Korean
// are written in. Latin with any one other script (Bengali and Latin, "PC \u09e8") is ordinary.
// Digits, punctuation, symbols and emoji belong to no script.
bool mixesScripts(std::string_view s);

}  // namespace vq::unicode
