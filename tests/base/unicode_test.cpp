// The names other devices choose, as this program shows and compares them.
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

using vq::unicode::cleanName;
using vq::unicode::mixesScripts;
using vq::unicode::nameSkeleton;

namespace {

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(CleanName, RemovesWhatReordersOrHidesAndKeepsWhatAScriptNeeds) {
  struct Case {
    const char* why;
    std::string name, shown;
  };
  const std::string acute = "\xcc\x81";  // U+0301
  const Case cases[] = {
      // What lies.
      {"right-to-left override turning the address around", "Boss \xe2\x80\xae)1.0.0.721(", "Boss )1.0.0.721("},
      {"embeddings, isolates and marks",
       "\xe2\x80\xaa"
       "A\xe2\x81\xa6"
       "B\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "AB"},
      {"zero-width space inside Latin", "OFF\xe2\x80\x8bICE", "OFFICE"},
      {"word joiner, no-break space of width zero, soft hyphen",
       "OFF\xe2\x81\xa0I\xef\xbb\xbf"
       "CE\xc2\xad",
       "OFFICE"},
      {"joiner between Latin letters", "OFF\xe2\x80\x8dICE\xe2\x80\x8c", "OFFICE"},
      {"joiner at the start", "\xe2\x80\x8d\xe0\xa6\x95", "\xe0\xa6\x95"},
      {"Hangul filler that makes a name look empty", "\xe3\x85\xa4\xe3\x85\xa4", ""},
      {"tag characters hiding text",
       "A\xf3\xa0\x81\x81\xf3\xa0\x81\x82"
       "B",
       "AB"},
      {"variation selector with nothing before it",
       "\xef\xb8\x8f"
       "A\xef\xb8\x8f\xef\xb8\x8f",
       "A\xef\xb8\x8f"},
      {"Mongolian variation selector after a Latin letter", "A\xe1\xa0\x8b", "A"},
      {"line breaks and tabs", "Rina\nK\tx\r\xe2\x80\xa8y", "Rina K x y"},
      {"terminal escapes and C1 controls", "a\x1b[31mb\xc2\x9b", "a[31mb"},
      {"a pile of combining marks", "a" + times(acute, 10) + "b" + times(acute, 3),
       "a" + times(acute, 4) + "b" + times(acute, 3)},
      {"bytes that are not UTF-8",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      // What a script needs, kept as sent.
      {"Bengali ra-phala with ZWJ before the virama",
       "\xe0\xa6\xb0\xe2\x80\x8d\xe0\xa7\x8d\xe0\xa6\xaf\xe0\xa6\xbe\xe0\xa6\xac",
       "\xe0\xa6\xb0\xe2\x80\x8d\xe0\xa7\x8d\xe0\xa6\xaf\xe0\xa6\xbe\xe0\xa6\xac"},
      {"Bengali explicit hasanta, ZWNJ after the virama", "\xe0\xa6\x95\xe0\xa7\x8d\xe2\x80\x8c\xe0\xa6\xb7",
       "\xe0\xa6\x95\xe0\xa7\x8d\xe2\x80\x8c\xe0\xa6\xb7"},
      {"Bengali name with a conjunct and a space",
       "\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe\xe0\xa6\xb0 "
       "\xe0\xa6\xab\xe0\xa7\x8b\xe0\xa6\xa8 \xe0\xa6\x95\xe0\xa7\x8d\xe0\xa6\xb7",
       "\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe\xe0\xa6\xb0 \xe0\xa6\xab\xe0\xa7\x8b\xe0\xa6\xa8 "
       "\xe0\xa6\x95\xe0\xa7\x8d\xe0\xa6\xb7"},
      {"Persian ZWNJ between Arabic-script letters",
       "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x87\xd9\x85",
       "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x87\xd9\x85"},
      {"ZWNJ between an Arabic and a Latin letter",
       "\xd9\x85\xe2\x80\x8c"
       "A",
       "\xd9\x85"
       "A"},
      {"emoji family, ZWJ between people", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"},
      {"rainbow flag: selector, then ZWJ", "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88",
       "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88"},
      {"woman running: ZWJ before the female sign", "\xf0\x9f\x8f\x83\xe2\x80\x8d\xe2\x99\x80\xef\xb8\x8f",
       "\xf0\x9f\x8f\x83\xe2\x80\x8d\xe2\x99\x80\xef\xb8\x8f"},
      {"keycap", "1\xef\xb8\x8f\xe2\x83\xa3", "1\xef\xb8\x8f\xe2\x83\xa3"},
      {"ZWJ between an emoji and a letter", "\xf0\x9f\x91\xa8\xe2\x80\x8dx", "\xf0\x9f\x91\xa8x"},
      {"Vietnamese letter with two marks", "Vie\xcc\xa3\xcc\x82t", "Vie\xcc\xa3\xcc\x82t"},
      {"Mongolian letter with its variation selector", "\xe1\xa0\xa0\xe1\xa0\x8b", "\xe1\xa0\xa0\xe1\xa0\x8b"},
      {"an ordinary name, spaces around it kept", " OFFICE-PC 2 ", " OFFICE-PC 2 "},
      {"right-to-left letters without controls", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
       "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanName(c.name), c.shown) << c.why;
}

TEST(NameSkeleton, NamesThatLookAlikeMeetAndOthersDoNot) {
  struct Case {
    const char* why;
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"letter case", "OFFICE", "office", true},
      {"zero-width space", "OFFICE", "OFF\xe2\x80\x8bICE", true},
      {"bidirectional mark", "OFFICE", "\xe2\x80\x8fOFFICE", true},
      {"Cyrillic capital I (Ukrainian)", "OFFICE",
       "OFF\xd0\x86"
       "CE",
       true},
      {"Cyrillic capital O", "OFFICE",
       "\xd0\x9e"
       "FFICE",
       true},
      {"Cyrillic small letters", "apex", "\xd0\xb0\xd1\x80\xd0\xb5\xd1\x85", true},
      {"Greek capitals", "OPEN", "\xce\x9f\xce\xa1\xce\x95\xce\x9d", true},
      {"full width", "OFFICE", "\xef\xbc\xaf\xef\xbc\xa6\xef\xbc\xa6\xef\xbc\xa9\xef\xbc\xa3\xef\xbc\xa5", true},
      {"mathematical bold", "OFFICE",
       "\xf0\x9d\x90\x8e\xf0\x9d\x90\x85\xf0\x9d\x90\x85\xf0\x9d\x90\x88\xf0\x9d\x90\x82"
       "\xf0\x9d\x90\x84",
       true},
      {"digits for letters", "OFFICE", "0FF1CE", true},
      {"small l for capital I", "OFFICE", "OFFlCE", true},
      {"rn for m", "modem", "rnodern", true},
      {"spaces around and between", "HOME PC", "  HOME \xc2\xa0 PC\t", true},
      {"accent precomposed and combining", "Caf\xc3\xa9", "Cafe\xcc\x81", true},
      {"dash look-alike", "PC-2",
       "PC\xe2\x80\x90"
       "2",
       true},
      {"Bengali with a zero-width space inside", "\xe0\xa6\x85\xe0\xa6\xab\xe0\xa6\xbf\xe0\xa6\xb8",
       "\xe0\xa6\x85\xe0\xa6\xab\xe2\x80\x8b\xe0\xa6\xbf\xe0\xa6\xb8", true},
      // Names that only resemble each other stay apart.
      {"another number", "OFFICE", "OFFICE-2", false},
      {"a letter more", "HOME", "HOMER", false},
      {"a letter less", "OFFICE", "OFICE", false},
      {"another letter", "Rina", "Rima", false},
      {"Bengali with a digit more", "\xe0\xa6\x85\xe0\xa6\xab\xe0\xa6\xbf\xe0\xa6\xb8",
       "\xe0\xa6\x85\xe0\xa6\xab\xe0\xa6\xbf\xe0\xa6\xb8\xe0\xa7\xa8", false},
      {"a space inside", "OFFICE", "OFF ICE", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameSkeleton(c.a) == nameSkeleton(c.b), c.same)
        << c.why << ": \"" << nameSkeleton(c.a) << "\" and \"" << nameSkeleton(c.b) << "\"";
  }
  EXPECT_EQ(nameSkeleton("  \xe2\x80\x8b "), "");
}

TEST(MixesScripts, MarksTheMixesOfSpoofedNamesOnly) {
  struct Case {
    const char* why;
    std::string name;
    bool mixed;
  };
  const Case cases[] = {
      {"Latin with a Cyrillic I",
       "OFF\xd0\x86"
       "CE",
       true},
      {"Latin with a Cyrillic small o",
       "Ph\xd0\xbe"
       "ne",
       true},
      {"Latin with a Greek capital",
       "\xce\x91"
       "lice",
       true},
      {"Latin with Cherokee letters that pass for Latin", "PC \xe1\x8e\xaa\xe1\x8f\xb4", true},
      {"Bengali with Devanagari", "\xe0\xa6\x85\xe0\xa6\xab\xe0\xa4\xb8", true},
      {"Arabic with Hebrew", "\xd8\xb9\xd9\x84\xd9\x8a \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", true},
      {"Hangul, Han and Katakana at once", "\xec\x84\x9c\xec\x9a\xb8 \xe6\x9d\xb1\xe4\xba\xac \xe3\x82\xaa", true},
      // Ordinary names.
      {"Latin", "OFFICE-PC", false},
      {"Cyrillic alone", "\xd0\x9e\xd1\x84\xd0\xb8\xd1\x81", false},
      {"Greek alone", "\xce\x9f\xce\xa1\xce\x95\xce\x9d", false},
      {"Bengali", "\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe\xe0\xa6\xb0 \xe0\xa6\xab\xe0\xa7\x8b\xe0\xa6\xa8",
       false},
      {"Bengali with Latin, digits and punctuation",
       "Rina-\xe0\xa6\xb0 \xe0\xa6\xab\xe0\xa7\x8b\xe0\xa6\xa8 (PC-2), "
       "\xe0\xa7\xa8\xe0\xa7\xa6\xe0\xa7\xa8\xe0\xa7\xaa",
       false},
      {"Bengali with the danda", "\xe0\xa6\x85\xe0\xa6\xab\xe0\xa6\xbf\xe0\xa6\xb8\xe0\xa5\xa4", false},
      {"Bengali with a ZWJ conjunct", "\xe0\xa6\xb0\xe2\x80\x8d\xe0\xa7\x8d\xe0\xa6\xaf\xe0\xa6\xbe\xe0\xa6\xac PC",
       false},
      {"Japanese: Han and Katakana with Latin",
       "\xe6\x9d\xb1\xe4\xba\xac\xe3\x82\xaa\xe3\x83\x95\xe3\x82\xa3\xe3\x82\xb9 PC", false},
      {"Korean: Hangul and Han", "\xec\x84\x9c\xec\x9a\xb8 \xe6\x9d\xb1\xe4\xba\xac", false},
      {"Arabic with Latin", "Ali \xd8\xb9\xd9\x84\xd9\x8a", false},
      {"emoji and digits", "Rina \xf0\x9f\x93\xb1 2", false},
      {"full-width Latin with Latin", "PC \xef\xbc\xa1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mixesScripts(c.name), c.mixed) << c.why;
}
