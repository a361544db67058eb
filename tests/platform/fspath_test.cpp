// The lexical path rules in both syntaxes, so the Windows rules are checked on every system
// and the system's own rules wherever the tests run.
#include "platform/fspath.h"

#include <gtest/gtest.h>

using vq::fspath::PathStyle;

namespace {

constexpr PathStyle kSlash = PathStyle::Slash;
constexpr PathStyle kWin = PathStyle::Windows;

}  // namespace

TEST(FsPath, Clean) {
  struct Case {
    PathStyle style;
    std::string in, out;
  };
  const Case cases[] = {
      {kSlash, "", "."},
      {kSlash, "/a//b/./../c/", "/a/c"},
      {kSlash, "/..", "/"},
      {kSlash, "a/../..", ".."},
      {kSlash, "a\\b", "a\\b"},  // "\" is a character of a name here
      {kWin, "", "."},
      {kWin, "C:\\a\\..\\b", "C:\\b"},
      {kWin, "C:/a/b/", "C:\\a\\b"},
      {kWin, "C:\\..", "C:\\"},
      {kWin, "C:", "C:."},
      {kWin, "C:x\\..\\..", "C:.."},
      {kWin, "\\\\host\\share\\a\\..\\..", "\\\\host\\share\\"},
      {kWin, "\\\\host\\share", "\\\\host\\share"},
      {kWin, "//host/share/x", "\\\\host\\share\\x"},
      {kWin, "\\a\\\\b\\", "\\a\\b"},
      {kWin, "a\\..\\..\\b", "..\\b"},
      {kWin, "\\\\host", "\\host"},  // no share: a rooted path, not a volume
  };
  for (const auto& c : cases) EXPECT_EQ(vq::fspath::clean(c.in, c.style), c.out) << c.in;
}

TEST(FsPath, IsAbs) {
  struct Case {
    PathStyle style;
    std::string path;
    bool absolute;
  };
  const Case cases[] = {
      {kSlash, "/x", true},  {kSlash, "x", false},        {kSlash, "C:\\x", false}, {kWin, "C:\\x", true},
      {kWin, "c:/x", true},  {kWin, "C:\\", true},        {kWin, "C:x", false},     {kWin, "\\x", false},
      {kWin, "/x", false},   {kWin, "\\\\h\\s\\x", true}, {kWin, "\\\\h\\s", true}, {kWin, "\\\\h", false},
      {kWin, "x\\y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::fspath::isAbs(c.path, c.style), c.absolute) << c.path;
}

TEST(FsPath, AbsReadsAPathAsTheSystemDoes) {
  // The folders current on other drives, as Windows keeps them; F has none of its own.
  auto drives = [](char d) -> std::optional<std::string> {
    if (d == 'D' || d == 'd') return "D:\\Data\\cur";
    return std::nullopt;
  };
  struct Case {
    PathStyle style;
    std::string wd, path, absolute;
  };
  const Case cases[] = {
      {kSlash, "/home/me", "in", "/home/me/in"},
      {kSlash, "/home/me", "../x/./in", "/home/x/in"},
      {kSlash, "/home/me", "/srv//in/", "/srv/in"},
      {kSlash, "/home/me", "C:in", "/home/me/C:in"},  // no drives here: a name like any other
      {kWin, "C:\\work", "in", "C:\\work\\in"},
      {kWin, "C:\\work", "E:\\x\\..\\in", "E:\\in"},
      // Rooted on no drive: the working folder's drive, not glued to the working folder.
      {kWin, "C:\\work", "\\Users\\me\\in", "C:\\Users\\me\\in"},
      {kWin, "C:\\work", "/Users/me/in", "C:\\Users\\me\\in"},
      {kWin, "\\\\nas\\share\\work", "\\in", "\\\\nas\\share\\in"},
      // Drive-relative: the folder current on that drive, never a folder named "C:in".
      {kWin, "C:\\work", "C:in", "C:\\work\\in"},
      {kWin, "C:\\work", "c:in\\sub", "C:\\work\\in\\sub"},
      {kWin, "C:\\work", "C:", "C:\\work"},
      {kWin, "C:\\work", "C:..\\in", "C:\\in"},
      {kWin, "C:\\work", "D:in", "D:\\Data\\cur\\in"},
      {kWin, "C:\\work", "F:in", "F:\\in"},
      {kWin, "\\\\nas\\share\\work", "C:in", "C:\\in"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vq::fspath::absFrom(c.path, c.wd, c.style, drives), c.absolute) << c.wd << " + " << c.path;
  }
}

TEST(FsPath, DirBaseAndJoin) {
  struct Case {
    PathStyle style;
    std::string path, dir, base;
  };
  const Case cases[] = {
      {kSlash, "/a/b.txt", "/a", "b.txt"},
      {kSlash, "/a", "/", "a"},
      {kSlash, "/", "/", "/"},
      {kSlash, "a", ".", "a"},
      {kSlash, "a/b/", "a/b", "b"},
      {kSlash, "x\\y.txt", ".", "x\\y.txt"},
      {kWin, "C:\\a\\b.txt", "C:\\a", "b.txt"},
      {kWin, "C:\\a", "C:\\", "a"},
      {kWin, "C:\\", "C:\\", "\\"},
      {kWin, "C:/a/b/", "C:\\a\\b", "b"},
      {kWin, "\\\\h\\s\\a", "\\\\h\\s\\", "a"},
      {kWin, "a", ".", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vq::fspath::dir(c.path, c.style), c.dir) << c.path;
    EXPECT_EQ(vq::fspath::base(c.path, c.style), c.base) << c.path;
  }
  EXPECT_EQ(vq::fspath::join("/recv", "a/../b", kSlash), "/recv/b");
  EXPECT_EQ(vq::fspath::join("D:\\", "a/b", kWin), "D:\\a\\b");
  EXPECT_EQ(vq::fspath::join("\\\\nas\\share", "x", kWin), "\\\\nas\\share\\x");
  EXPECT_EQ(vq::fspath::join("", "", kWin), "");
}

TEST(FsPath, Rel) {
  struct Case {
    PathStyle style;
    std::string base, target;
    std::optional<std::string> rel;
  };
  const Case cases[] = {
      {kSlash, "/recv", "/recv/a/b.txt", "a/b.txt"},
      {kSlash, "/recv", "/recv", "."},
      {kSlash, "/", "/a", "a"},
      {kSlash, "/recv/x", "/recv/y/z", "../y/z"},
      {kSlash, "/recv", "/Recv/a", "../Recv/a"},  // letter case tells names apart
      {kSlash, "/recv", "rel", std::nullopt},
      {kWin, "D:\\Inbox", "D:\\Inbox\\trip\\a.jpg", "trip\\a.jpg"},
      {kWin, "D:\\Inbox", "d:\\INBOX\\Trip\\a.jpg", "Trip\\a.jpg"},  // the target's spelling stays
      {kWin, "D:\\Inbox", "E:\\Inbox\\a.jpg", std::nullopt},
      {kWin, "D:\\", "D:\\a.txt", "a.txt"},
      {kWin, "\\\\nas\\share\\in", "\\\\NAS\\Share\\IN\\x\\y.txt", "x\\y.txt"},
      {kWin, "\\\\nas\\share\\in", "\\\\nas\\other\\in\\x", std::nullopt},
      {kWin, "D:\\a\\b", "D:\\A\\c", "..\\c"},
      {kWin, "D:\\Inbox", "\\Inbox\\a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::fspath::rel(c.base, c.target, c.style), c.rel) << c.base << " " << c.target;
}
