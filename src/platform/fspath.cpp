#include "platform/fspath.h"

#include <cerrno>
#include <vector>

#include "base/hex.h"
#include "base/unicode.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vq::fspath {

namespace {

bool isSep(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume: "C:" or "\\host\share" on Windows, nothing otherwise. A UNC
// prefix needs both a host and a share; "\\host" alone is a rooted path.
std::size_t volumeLength(std::string_view p, PathStyle style) {
  if (style != PathStyle::Windows || p.size() < 2) return 0;
  if (isLetter(p[0]) && p[1] == ':') return 2;
  if (!isSep(p[0], style) || !isSep(p[1], style)) return 0;
  std::size_t host = 2;
  std::size_t i = host;
  while (i < p.size() && !isSep(p[i], style)) ++i;
  if (i == host || i == p.size()) return 0;
  std::size_t share = ++i;
  while (i < p.size() && !isSep(p[i], style)) ++i;
  return i == share ? 0 : i;
}

bool isUnc(std::string_view p, PathStyle style) { return volumeLength(p, style) > 2 && isSep(p[0], style); }

std::string volumeOf(std::string_view p, PathStyle style) {
  std::string v(p.substr(0, volumeLength(p, style)));
  for (char& c : v) {
    if (isSep(c, style)) c = separator(style);
  }
  return v;
}

// The elements of a path without its volume, empty ones dropped.
std::vector<std::string_view> elements(std::string_view rest, PathStyle style) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !isSep(rest[j], style)) ++j;
    if (j > i) out.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool sameName(std::string_view a, std::string_view b, PathStyle style) {
  if (style == PathStyle::Windows) return unicode::toUpperForCompare(a) == unicode::toUpperForCompare(b);
  return a == b;
}

}  // namespace

PathStyle nativeStyle() { return platform::kWindowsPaths ? PathStyle::Windows : PathStyle::Slash; }

char separator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

std::string clean(std::string_view p, PathStyle style) {
  const std::string vol = volumeOf(p, style);
  std::string_view rest = p.substr(vol.size());
  if (rest.empty()) {
    if (vol.empty()) return ".";
    // "\\host\share" is whole as it is; a drive alone names its working folder.
    return isUnc(p, style) ? vol : vol + ".";
  }
  const bool rooted = isSep(rest.front(), style);
  std::vector<std::string_view> parts;
  for (std::string_view seg : elements(rest, style)) {
    if (seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
  }
  const char sep = separator(style);
  std::string out = vol;
  if (rooted) out += sep;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out.size() == vol.size() ? out + "." : out;
}

std::string join(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return clean(b, style);
  if (b.empty()) return clean(a, style);
  std::string s(a);
  s += separator(style);
  s += b;
  return clean(s, style);
}

std::string dir(std::string_view p, PathStyle style) {
  const std::size_t vl = volumeLength(p, style);
  std::size_t i = p.size();
  while (i > vl && !isSep(p[i - 1], style)) --i;
  std::string d = clean(p.substr(vl, i - vl), style);
  std::string vol = volumeOf(p, style);
  if (d == "." && vol.size() > 2) return vol;
  return vol + d;
}

std::string base(std::string_view p, PathStyle style) {
  if (p.empty()) return ".";
  while (!p.empty() && isSep(p.back(), style)) p.remove_suffix(1);
  p = p.substr(volumeLength(p, style));
  std::size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1], style)) --i;
  p = p.substr(i);
  if (p.empty()) return std::string(1, separator(style));
  return std::string(p);
}

bool isAbs(std::string_view p, PathStyle style) {
  if (style == PathStyle::Slash) return !p.empty() && p.front() == '/';
  const std::size_t vl = volumeLength(p, style);
  if (vl == 0) return false;
  return isUnc(p, style) || (p.size() > vl && isSep(p[vl], style));
}

std::string absFrom(std::string_view p, std::string_view wd, PathStyle style, DriveFolder driveFolder) {
  if (isAbs(p, style)) return clean(p, style);
  if (style == PathStyle::Windows) {
    const std::size_t vl = volumeLength(p, style);
    if (vl == 2) {
      // "C:in" or "C:": relative to the folder current on that drive; the working folder is the
      // current one of its own drive.
      const char drive = p[0];
      std::string base;
      if (volumeLength(wd, style) == 2 && unicode::equalsIgnoreAsciiCase(wd.substr(0, 1), p.substr(0, 1))) {
        base = wd;
      } else if (auto current = driveFolder ? driveFolder(drive) : std::nullopt;
                 current && volumeLength(*current, style) == 2 && isAbs(*current, style)) {
        base = *current;
      } else {
        base = std::string(1, drive) + ":" + separator(style);
      }
      return join(base, p.substr(2), style);
    }
    // "\Users\me": from the root of the working folder's volume (a drive, or \\host\share).
    if (vl == 0 && !p.empty() && isSep(p.front(), style)) return clean(volumeOf(wd, style) + std::string(p), style);
  }
  return join(wd, p, style);
}

namespace {
std::optional<std::string> platformDriveFolder(char drive) { return platform::driveWorkingDir(drive); }
}  // namespace

std::optional<std::string> abs(std::string_view p) {
  if (isAbs(p)) return clean(p);
  auto wd = platform::workingDir();
  if (!wd) return std::nullopt;
  return absFrom(p, *wd, nativeStyle(), platformDriveFolder);
}

std::optional<std::string> rel(std::string_view basePath, std::string_view target, PathStyle style) {
  const std::string b = clean(basePath, style), t = clean(target, style);
  const std::size_t vb = volumeLength(b, style), vt = volumeLength(t, style);
  if (!sameName(std::string_view(b).substr(0, vb), std::string_view(t).substr(0, vt), style)) return std::nullopt;
  std::string_view restB = std::string_view(b).substr(vb), restT = std::string_view(t).substr(vt);
  if (restB == ".") restB = {};
  if (restT == ".") restT = {};
  // "\\host\share" is the root of its share with or without a separator after it.
  const bool rootedB = isUnc(b, style) || (!restB.empty() && isSep(restB.front(), style));
  const bool rootedT = isUnc(t, style) || (!restT.empty() && isSep(restT.front(), style));
  if (rootedB != rootedT) return std::nullopt;
  auto bv = elements(restB, style), tv = elements(restT, style);
  std::size_t common = 0;
  while (common < bv.size() && common < tv.size() && sameName(bv[common], tv[common], style)) ++common;
  const char sep = separator(style);
  std::string out;
  for (std::size_t k = common; k < bv.size(); ++k) {
    // Climbing out of a ".." of base would need to know the folder it stands for.
    if (bv[k] == "..") return std::nullopt;
    if (!out.empty()) out += sep;
    out += "..";
  }
  for (std::size_t k = common; k < tv.size(); ++k) {
    if (!out.empty()) out += sep;
    out += tv[k];
  }
  return out.empty() ? std::string(".") : out;
}

Status mkdirAll(const std::string& path) {
  if (auto st = platform::fileStatus(path, true)) {
    if (st->kind == platform::FileKind::Folder) return Status::success();
    return Status::failure("mkdir " + path + ": " + platform::errorText(ENOTDIR));
  }
  // The parent first; a root is its own parent and is only tried, never climbed above.
  std::string parent = dir(path);
  if (parent != path && parent != clean(path)) {
    if (Status made = mkdirAll(parent); !made.ok()) return made;
  }
  if (!platform::makeFolder(path)) {
    int err = errno;
    // Made meanwhile by someone else: what was asked for is there.
    if (auto st = platform::fileStatus(path, true); st && st->kind == platform::FileKind::Folder) {
      return Status::success();
    }
    return Status::failure("mkdir " + path + ": " + platform::errorText(err));
  }
  return Status::success();
}

std::string temporaryNameFor(const std::string& path) {
  std::uint8_t r[4];
  platform::randomBytes(r, sizeof r);
  return path + "." + hexLower(r, sizeof r) + ".tmp";
}

Status writeFileAtomically(const std::string& path, std::string_view data, bool userOnly) {
  const std::string tmp = temporaryNameFor(path);
  platform::Handle f = platform::createFile(tmp, userOnly);
  // The file is closed before it is removed: Windows cannot delete a file that is still open.
  auto failed = [&](const std::string& what, int err) {
    (void)f.close();
    platform::removeFile(tmp);
    return Status::failure(what + ": " + platform::errorText(err));
  };
  if (!f) return failed("open " + tmp, errno);
  if (!platform::writeAll(f.fd(), data.data(), data.size())) return failed("write " + tmp, errno);
  // Flushed before the rename: otherwise a power cut can leave the new name on an empty file.
  if (!f.sync()) return failed("sync " + tmp, errno);
  if (!f.close()) return failed("close " + tmp, errno);
  if (!platform::replaceFile(tmp, path)) return failed("rename " + tmp + " " + path, errno);
  platform::syncFolder(dir(path));
  return Status::success();
}

std::optional<std::string> readFile(const std::string& path) { return platform::readWholeFile(path); }

bool isDirectory(const std::string& path) {
  auto st = platform::fileStatus(path, true);
  return st && st->kind == platform::FileKind::Folder;
}

}  // namespace vq::fspath
