#include "receive/paths.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "support/temp_dir.h"
#include "support/text.h"

using vq::test::TempDir;
using vq::test::exists;
using vq::test::repeat;

namespace {

void touch(const std::string& path) { vq::test::writeAll(path, "x"); }

void setAge(const std::string& path, std::chrono::system_clock::time_point now, std::chrono::hours age) {
  ASSERT_TRUE(vq::platform::setFileTimes(path, now - age)) << path;
}

}  // namespace

TEST(ReceivePaths, SanitizeComponent) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a.jpg", "a.jpg"},
      {"a<b>c?.txt", "a_b_c_.txt"},
      {"x:y\"z|w*", "x_y_z_w_"},
      {"tab\there", "tab_here"},
      {"line\nbreak\r", "line_break_"},
      {"del\x7f", "del\x7f"},
      // Bidirectional controls go, whatever their kind: the name reads as its characters came.
      {"photo\xe2\x80\xaegpj.exe", "photogpj.exe"},  // U+202E right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
       "a",
       "a"},                                                       // U+202A-U+202D
      {"b\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "b"},  // U+2066-U+2069
      {"\xe2\x80\x8e"
       "c\xe2\x80\x8f\xd8\x9c",
       "c"},  // U+200E, U+200F, U+061C
      {"\xe2\x80\xae", "_"},
      {"\xe2\x80\xae"
       "CON",
       "_CON"},
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.txt", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.txt"},  // Hebrew letters stay
      {"\xe0\xa6\xac\xe0\xa6\xbe\xe0\xa6\x82\xe0\xa6\xb2\xe0\xa6\xbe.txt",
       "\xe0\xa6\xac\xe0\xa6\xbe\xe0\xa6\x82\xe0\xa6\xb2\xe0\xa6\xbe.txt"},
      {"...", "_"},
      {". . .", "_"},
      {"file. . .", "file"},
      {"  spaced  ", "spaced"},
      {"\xc2\xa0name\xe3\x80\x80", "name"},  // U+00A0 before, U+3000 after
      {". \xc2\xa0", "_"},                   // only "." is left after trimming
      {"..\xe2\x80\x83", "_"},               // ".." and an em space
      {"a.\xe3\x80\x80", "a."},              // the dot before the trimmed space stays
      {"", "_"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Aux", "_Aux"},
      {"lpt9.log", "_lpt9.log"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"COM1.tar.gz", "_COM1.tar.gz"},
      {"COM10", "COM10"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE", "CONSOLE"},
      {"console.log", "console.log"},
      {"LPT0.txt", "LPT0.txt"},
      {"CON .txt", "CON .txt"},  // the part before the first dot is "CON ", not a device name
      {repeat("a", 250), repeat("a", 200)},
      {repeat("a", 200), repeat("a", 200)},
      {repeat("\xc3\xa9", 250), repeat("\xc3\xa9", 200)},  // counted in characters, not bytes
      {repeat("a", 199) + " " + repeat("b", 50), repeat("a", 199)},
      // White space that a cut leaves at the end goes too: a stored path is trimmed when joined.
      {repeat("a", 199) + "\xe3\x80\x80"
                          "b",
       repeat("a", 199)},
      {repeat(".", 200) + "abc", "_"},
      {"CON." + repeat("x", 200), "_CON." + repeat("x", 195)},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::sanitizeComponent(c.in), c.out) << c.in;
}

TEST(ReceivePaths, SanitizeRel) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"trip/a.jpg", "trip/a.jpg"},
      {"trip\\a.jpg", "trip/a.jpg"},
      {"/trip//./a.jpg", "trip/a.jpg"},
      {"C:\\Users\\x\\a.txt", "C_/Users/x/a.txt"},
      {"\\\\server\\share\\a.txt", "server/share/a.txt"},
      {"../../x.txt", "../../x.txt"},
      {"a/ . /b", "a/_/b"},
      {"a/CON/b.txt", "a/_CON/b.txt"},
      {"", ""},
      {"/", ""},
      {".", ""},
      {"/./\\.//", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::sanitizeRel(c.in), c.out) << c.in;
}

TEST(ReceivePaths, SafeJoin) {
  using vq::fspath::PathStyle;
  struct Case {
    PathStyle style;
    std::string dir, rel, path, error;
  };
  const PathStyle kSlash = PathStyle::Slash, kWin = PathStyle::Windows;
  const Case cases[] = {
      {kSlash, "/recv", "trip/a.jpg", "/recv/trip/a.jpg", ""},
      {kSlash, "/recv", "a/../b.txt", "/recv/b.txt", ""},
      {kSlash, "/recv", "/etc/passwd", "/recv/etc/passwd", ""},  // one leading separator is dropped
      {kSlash, "/recv", " a.txt\t", "/recv/a.txt", ""},
      {kSlash, "/recv", "a\\b.txt", "/recv/a/b.txt", ""},
      {kSlash, "/recv", "../../x.txt", "", "bad path"},
      {kSlash, "/recv", "a/../../b.txt", "", "bad path"},
      {kSlash, "/recv", "a/..", "", "bad path"},
      {kSlash, "/recv", "..", "", "bad path"},
      {kSlash, "/recv", "a\\..\\..\\x", "", "bad path"},
      {kSlash, "/recv", "//etc/passwd", "", "bad path"},  // a second separator stays: absolute
      {kSlash, "/recv", "", "", "empty path"},
      {kSlash, "/recv", "   ", "", "empty path"},
      {kSlash, "/recv", "/", "", "empty path"},
      {kSlash, "/", "a.txt", "/a.txt", ""},  // a folder at the root accepts every path below it
      {kWin, "D:\\Inbox", "trip/a.jpg", "D:\\Inbox\\trip\\a.jpg", ""},
      {kWin, "D:\\Inbox", "a\\..\\b.txt", "D:\\Inbox\\b.txt", ""},
      {kWin, "D:\\", "a.txt", "D:\\a.txt", ""},  // a drive root is compared as it is
      {kWin, "\\\\nas\\share\\in", "x/y.txt", "\\\\nas\\share\\in\\x\\y.txt", ""},
      {kWin, "D:\\Inbox", "C:\\x.txt", "", "bad path"},          // a drive, a colon and a separator
      {kWin, "D:\\Inbox", "C:x.txt", "D:\\Inbox\\C:x.txt", ""},  // drive-relative: not absolute
      {kWin, "D:\\Inbox", "//server/share/a.txt", "D:\\Inbox\\server\\share\\a.txt", ""},
      {kWin, "D:\\Inbox", "///server/share/a.txt", "", "bad path"},  // UNC after the one dropped
      {kWin, "D:\\Inbox", "..\\InboxOther\\x", "", "bad path"},
      {kWin, "D:\\Inbox", "a/../../b", "", "bad path"},
      {kWin, "D:\\Inbox", " \\ ", "", "empty path"},
  };
  for (const auto& c : cases) {
    auto r = vq::safeJoin(c.dir, c.rel, c.style);
    EXPECT_EQ(r.error(), c.error) << c.dir << " " << c.rel;
    EXPECT_EQ(r.ok() ? *r : "", c.path) << c.dir << " " << c.rel;
  }
}

// Whatever a sender sends either lands inside the receive folder under safe names or is refused.
TEST(ReceivePaths, HostilePathsStayInside) {
  const std::string hostile[] = {
      "..\\..\\Windows\\system32\\x.dll",
      "C:\\..\\..\\x",
      "\\\\?\\C:\\x",
      "....//....//etc/passwd",
      "a/./../../../b",
      "%2e%2e/x",
      "CON/../../x",
      std::string("a\0b/../../c", 11),
      repeat("x", 300) + "/" + repeat("y", 300),
      ". ./..",
      " ../x",
      "..\xc2\xa0/x",
      "a/b/../../..",
      "/../x",
      "\\..\\x",
      "D:x",
      "trail. /dots . /x. ",
      "aux.txt/nul",
      "\t/\n/\r",
      "a//..//..//b",
  };
  using vq::fspath::PathStyle;
  const std::pair<PathStyle, std::string> folders[] = {{PathStyle::Slash, "/srv/recv"},
                                                       {PathStyle::Windows, "D:\\srv\\recv"}};
  for (const auto& [style, dir] : folders) {
    const char sep = vq::fspath::separator(style);
    for (const auto& rel : hostile) {
      auto r = vq::safeJoin(dir, vq::sanitizeRel(rel), style);
      if (!r.ok()) {
        EXPECT_TRUE(r.error() == "bad path" || r.error() == "empty path") << rel << ": " << r.error();
        continue;
      }
      ASSERT_TRUE(r->starts_with(dir + sep)) << rel << " -> " << *r;
      std::string rest = r->substr(dir.size() + 1);
      std::size_t i = 0;
      while (i <= rest.size()) {
        auto j = rest.find(sep, i);
        if (j == std::string::npos) j = rest.size();
        std::string part = rest.substr(i, j - i);
        EXPECT_FALSE(part.empty() || part == "." || part == "..") << rel << " -> " << *r;
        EXPECT_EQ(vq::sanitizeComponent(part), part) << rel << " -> " << *r;
        i = j + 1;
      }
    }
  }
}

TEST(ReceivePaths, MustRelAndReceivePath) {
  using vq::fspath::PathStyle;
  struct Case {
    PathStyle style;
    std::string dir, path, rel, receivePath;
  };
  const Case cases[] = {
      {PathStyle::Slash, "/recv", "/recv/photos/a (1).jpg", "photos/a (1).jpg", "photos/a (1).jpg"},
      {PathStyle::Slash, "/recv", "/recv/a.jpg", "a.jpg", "a.jpg"},
      {PathStyle::Slash, "/recv", "/Recv/a.jpg", "../Recv/a.jpg", "../Recv/a.jpg"},
      {PathStyle::Slash, "/recv", "relative/a.jpg", "a.jpg", "a.jpg"},
      // Volume and folder names compare without regard to case on Windows.
      {PathStyle::Windows, "D:\\Inbox", "d:\\INBOX\\trip\\a.jpg", "trip\\a.jpg", "trip/a.jpg"},
      {PathStyle::Windows, "D:\\Inbox", "E:\\Inbox\\a.jpg", "a.jpg", "a.jpg"},
      {PathStyle::Windows, "D:\\", "D:\\a.txt", "a.txt", "a.txt"},
      {PathStyle::Windows, "\\\\nas\\share", "\\\\NAS\\Share\\x\\y.txt", "x\\y.txt", "x/y.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vq::mustRel(c.dir, c.path, c.style), c.rel) << c.path;
    EXPECT_EQ(vq::receivePath(c.dir, c.path, c.style), c.receivePath) << c.path;
  }
  EXPECT_EQ(vq::partialPath("/recv/trip/a.jpg", "0123456789abcdef"), "/recv/trip/a.jpg.0123456789abcdef.part");
}

TEST(ReceivePaths, FreeName) {
  TempDir t;
  auto at = [&](const std::string& n) { return t.path() + "/" + n; };
  auto folder = *vq::platform::openBelow(t.path(), "", nullptr);
  ASSERT_TRUE(folder);
  auto free = [&](const std::string& n, int tries = vq::kFreeNameTries) {
    return vq::freeName(folder, n, vq::nativeNameMeasure(), tries);
  };
  EXPECT_EQ(free("a.jpg"), "a.jpg");
  touch(at("a.jpg"));
  EXPECT_EQ(free("a.jpg"), "a (1).jpg");
  touch(at("a (1).jpg"));
  EXPECT_EQ(free("a.jpg"), "a (2).jpg");

  touch(at("README"));
  EXPECT_EQ(free("README"), "README (1)");
  touch(at(".profile"));
  EXPECT_EQ(free(".profile"), " (1).profile");
  touch(at("archive.tar.gz"));
  EXPECT_EQ(free("archive.tar.gz"), "archive.tar (1).gz");

  // The search is bounded: past the last candidate there is no name.
  touch(at("a (2).jpg"));
  EXPECT_EQ(free("a.jpg", 2), std::nullopt);
  EXPECT_EQ(free("a.jpg", 3), "a (3).jpg");
}

namespace {

const std::string kUmlaut = "\xc3\xbc";         // ü, 2 bytes
const std::string kBengaliKa = "\xe0\xa6\x95";  // ক, 3 bytes

bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = vq::unicode::decodeAt(s, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

}  // namespace

TEST(ReceivePaths, FitNameCutsAtACharacterAndKeepsTheExtension) {
  // Measured in bytes, as Linux file systems measure a name.
  const auto kBytes = vq::NameMeasure::Utf8Bytes;
  struct Case {
    std::string name, fitted;
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {repeat("a", 255), repeat("a", 255)},
      {repeat("a", 256), repeat("a", 255)},
      // 117 x "ü" is 234 bytes: it fits; 200 of them do not, and the cut never halves one.
      {repeat(kUmlaut, 117), repeat(kUmlaut, 117)},
      {repeat(kUmlaut, 200), repeat(kUmlaut, 127)},
      {repeat(kBengaliKa, 200) + ".txt", repeat(kBengaliKa, 83) + ".txt"},
      {repeat(kBengaliKa, 100) + ".tar.gz", repeat(kBengaliKa, 84) + ".gz"},
      // An extension longer than any real one is cut with the rest.
      {repeat("a", 200) + "." + repeat("e", 100), repeat("a", 200) + "." + repeat("e", 54)},
      // A cut that ends in dots or spaces loses them, as the name rules want.
      {repeat("a", 254) + ". xyz" + repeat("q", 40), repeat("a", 254)},
      {repeat("a", 252) + "\xe3\x80\x80" + repeat("q", 40), repeat("a", 252)},
  };
  for (const auto& c : cases) {
    std::string got = vq::fitName(c.name, kBytes);
    EXPECT_EQ(got, c.fitted) << c.name;
    EXPECT_LE(got.size(), vq::kMaxNameLength);
    EXPECT_TRUE(validUtf8(got)) << c.name;
  }
}

TEST(ReceivePaths, FitNameOnWindowsCountsUtf16Units) {
  const auto kUnits = vq::NameMeasure::Utf16Units;
  const std::string kEmoji = "\xf0\x9f\x98\x80";  // U+1F600: two UTF-16 units
  struct Case {
    std::string name, fitted;
  };
  const Case cases[] = {
      // 150 Bengali letters are 450 bytes but 150 units: whole on NTFS.
      {repeat(kBengaliKa, 150) + ".txt", repeat(kBengaliKa, 150) + ".txt"},
      {repeat(kBengaliKa, 200), repeat(kBengaliKa, 200)},
      {repeat(kBengaliKa, 260) + ".txt", repeat(kBengaliKa, 251) + ".txt"},
      {repeat("a", 255), repeat("a", 255)},
      {repeat("a", 256), repeat("a", 255)},
      // A character beyond U+FFFF takes two units and is never halved.
      {repeat(kEmoji, 127) + "x", repeat(kEmoji, 127) + "x"},
      {repeat(kEmoji, 128), repeat(kEmoji, 127)},
      {"a" + repeat(kEmoji, 130) + ".png", "a" + repeat(kEmoji, 125) + ".png"},
  };
  for (const auto& c : cases) {
    std::string got = vq::fitName(c.name, kUnits);
    EXPECT_EQ(got, c.fitted) << c.name;
    EXPECT_LE(vq::nameLength(got, kUnits), vq::kMaxNameLength);
    EXPECT_TRUE(validUtf8(got)) << c.name;
  }
  // The 200-character rule comes first, whatever the measure: sanitizing and fitting a name of 250
  // Bengali letters keeps 200 on Windows and 85 in bytes.
  const std::string sanitized = vq::sanitizeComponent(repeat(kBengaliKa, 250));
  EXPECT_EQ(vq::fitName(sanitized, kUnits), repeat(kBengaliKa, 200));
  EXPECT_EQ(vq::fitName(sanitized, vq::NameMeasure::Utf8Bytes), repeat(kBengaliKa, 85));
  // The partial file and numbered names are measured the same way.
  const std::string id = "0123456789abcdef";
  EXPECT_EQ(vq::partialName(repeat(kBengaliKa, 200), id, kUnits), repeat(kBengaliKa, 200) + "." + id + ".part");
  EXPECT_EQ(vq::partialName(repeat(kBengaliKa, 250), id, kUnits), repeat(kBengaliKa, 233) + "." + id + ".part");
  EXPECT_EQ(vq::receivableRel(repeat(kBengaliKa, 200) + "/" + repeat(kBengaliKa, 150) + ".txt", kUnits),
            repeat(kBengaliKa, 200) + "/" + repeat(kBengaliKa, 150) + ".txt");
  // On this system the system's own measure is the one used.
  EXPECT_EQ(vq::nativeNameMeasure(),
            vq::platform::kWindowsPaths ? vq::NameMeasure::Utf16Units : vq::NameMeasure::Utf8Bytes);
}

TEST(ReceivePaths, NoReceivedNameHasThePartialFileForm) {
  struct Case {
    std::string name, safe;
  };
  const Case cases[] = {
      {"report.pdf.0123456789abcdef.part", "report.pdf_0123456789abcdef.part"},
      {"report.pdf.0123456789ABCDEF.part", "report.pdf_0123456789ABCDEF.part"},
      {"report.pdf.0123456789abcdef.PART", "report.pdf_0123456789abcdef.PART"},
      {".0123456789abcdef.part", "_0123456789abcdef.part"},
      {"report.pdf.0123456789abcdeg.part", "report.pdf.0123456789abcdeg.part"},  // not hex
      {"report.pdf.0123456789abcde.part", "report.pdf.0123456789abcde.part"},    // 15 digits
      {"report.pdf-0123456789abcdef.part", "report.pdf-0123456789abcdef.part"},  // no dot
      {"notes.part", "notes.part"},
      {"0123456789abcdef.part", "0123456789abcdef.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::notPartialForm(c.name), c.safe) << c.name;

  // Only the last component is a file name; the rule runs after the others, so a plant that
  // takes the form once its trailing ". " is stripped is caught too.
  EXPECT_EQ(vq::receivableRel(vq::sanitizeRel("d.0123456789abcdef.part/notes.txt.0123456789abcdef.part. ")),
            "d.0123456789abcdef.part/notes.txt_0123456789abcdef.part");
  // A name cut to fit can end in the form as well.
  std::string longPlant = repeat("x", 233) + ".0123456789abcdef" + repeat("y", 50) + ".part";
  std::string fitted = vq::receivableRel(longPlant).value();  // ASCII: the same in either measure
  EXPECT_EQ(fitted, repeat("x", 233) + "_0123456789abcdef.part");
}

TEST(ReceivePaths, ReceivableRelFitsEveryComponentAndRefusesMonsterTrees) {
  EXPECT_EQ(vq::receivableRel("trip/a.jpg"), "trip/a.jpg");
  EXPECT_EQ(vq::receivableRel(repeat(kUmlaut, 200) + "/" + repeat(kUmlaut, 200) + ".txt", vq::NameMeasure::Utf8Bytes),
            repeat(kUmlaut, 127) + "/" + repeat(kUmlaut, 125) + ".txt");
  EXPECT_NE(vq::receivableRel(repeat("d/", 63) + "x"), std::nullopt);
  EXPECT_EQ(vq::receivableRel(repeat("d/", 64) + "x"), std::nullopt);
  EXPECT_EQ(vq::receivableRel(repeat("d/", 2100) + "x"), std::nullopt);
  EXPECT_EQ(vq::receivableRel(repeat(repeat("x", 200) + "/", 25) + "y"), std::nullopt);
  EXPECT_NE(vq::receivableRel(repeat(repeat("x", 200) + "/", 19) + "y"), std::nullopt);
}

TEST(ReceivePaths, PartialNameOfALongNameStaysWithinTheLimit) {
  const std::string id = "0123456789abcdef";
  EXPECT_EQ(vq::partialName("a.jpg", id), "a.jpg.0123456789abcdef.part");
  EXPECT_EQ(vq::partialName(repeat("a", 233), id), repeat("a", 233) + ".0123456789abcdef.part");
  EXPECT_EQ(vq::partialName(repeat("a", 255), id), repeat("a", 233) + ".0123456789abcdef.part");
  const auto kBytes = vq::NameMeasure::Utf8Bytes;
  std::string bengali = vq::fitName(repeat(kBengaliKa, 200) + ".txt", kBytes);
  std::string part = vq::partialName(bengali, id, kBytes);
  EXPECT_LE(part.size(), vq::kMaxNameLength);
  EXPECT_TRUE(validUtf8(part));
  EXPECT_EQ(part, repeat(kBengaliKa, 77) + ".0123456789abcdef.part");
  EXPECT_EQ(vq::partialPath("/recv/trip/" + bengali, id), "/recv/trip/" + vq::partialName(bengali, id));
}

TEST(ReceivePaths, NumberedNamesOfLongNamesFitAndAreNeverPartialFiles) {
  TempDir t;
  auto folder = *vq::platform::openBelow(t.path(), "", nullptr);
  ASSERT_TRUE(folder);
  // Measured in bytes; a name that fits in bytes fits in UTF-16 units too, so the files can be
  // made on every system.
  const auto kBytes = vq::NameMeasure::Utf8Bytes;
  struct Case {
    std::string name, first;
  };
  const Case cases[] = {
      {vq::fitName(repeat(kBengaliKa, 200) + ".txt", kBytes), repeat(kBengaliKa, 82) + " (1).txt"},
      {vq::fitName(repeat(kUmlaut, 200), kBytes), repeat(kUmlaut, 125) + " (1)"},
      {repeat("a", 200) + "." + repeat("e", 54), repeat("a", 200) + "." + repeat("e", 50) + " (1)"},
      {"x.0123456789abcdef", "x (1).0123456789abcdef"},
      {"x_0123456789abcdef.part", "x_0123456789abcdef (1).part"},
  };
  for (const auto& c : cases) {
    touch(t / c.name);
    auto got = vq::freeName(folder, c.name, kBytes);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.first) << c.name;
    EXPECT_LE(got->size(), vq::kMaxNameLength);
    EXPECT_TRUE(validUtf8(*got));
    EXPECT_EQ(vq::notPartialForm(*got), *got);
    touch(t / *got);
    EXPECT_LE(vq::freeName(folder, c.name, kBytes).value().size(), vq::kMaxNameLength);
  }
}

TEST(ReceivePaths, CleanOldPartialsRemovesOnlyStaleTopLevelPartFiles) {
  TempDir t;
  auto now = std::chrono::system_clock::now();
  auto at = [&](const std::string& n) { return t.path() + "/" + n; };
  ASSERT_TRUE(vq::fspath::mkdirAll(at("sub")).ok());
  ASSERT_TRUE(vq::fspath::mkdirAll(at("folder.part")).ok());
  for (const char* n : {"old.part", "young.part", "sub/old.part", "upper.PART", "old.txt"}) touch(at(n));
  setAge(at("old.part"), now, std::chrono::hours(49));
  setAge(at("young.part"), now, std::chrono::hours(47));
  setAge(at("sub/old.part"), now, std::chrono::hours(49));
  setAge(at("upper.PART"), now, std::chrono::hours(49));
  setAge(at("old.txt"), now, std::chrono::hours(49));
  setAge(at("folder.part"), now, std::chrono::hours(49));

  vq::cleanOldPartials(t.path(), now);

  EXPECT_FALSE(exists(at("old.part")));
  EXPECT_TRUE(exists(at("old.txt")));
  for (const char* n : {"young.part", "sub/old.part", "upper.PART", "folder.part"}) EXPECT_TRUE(exists(at(n))) << n;
  vq::cleanOldPartials(at("missing"), now);  // an unreadable folder is no error
}
