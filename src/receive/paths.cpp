#include "receive/paths.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>

#include "util/fspath.h"
#include "util/unicode.h"

namespace vq {

namespace {

constexpr std::size_t kMaxComponentChars = 200;

// Device names Windows keeps for itself, in every folder and with any extension.
constexpr std::array<std::string_view, 22> reservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Extensions of files that run code when opened on Windows.
constexpr std::array<std::string_view, 14> executableExts = {".exe", ".bat", ".cmd", ".ps1", ".msi", ".scr", ".vbs",
                                                             ".js",  ".jar", ".com", ".hta", ".reg", ".dll", ".sh"};

bool forbiddenInName(char32_t c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return c < 32;
  }
}

void dropTrailingDotsAndSpaces(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
}

bool isReservedName(std::string_view name) {
  std::string head = unicode::toUpperForCompare(name.substr(0, name.find('.')));
  return std::find(reservedNames.begin(), reservedNames.end(), head) != reservedNames.end();
}

}  // namespace

std::string sanitizeComponent(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto d = unicode::decodeAt(name, i);
    if (d.valid && forbiddenInName(d.cp)) {
      s += '_';
    } else {
      s.append(name.substr(i, d.size));
    }
    i += d.size;
  }
  dropTrailingDotsAndSpaces(s);
  s = std::string(unicode::trimSpace(s));
  if (s.empty() || s == "." || s == "..") return "_";
  if (isReservedName(s)) s.insert(0, "_");
  if (unicode::countChars(s) > kMaxComponentChars) {
    s = std::string(unicode::firstChars(s, kMaxComponentChars));
    dropTrailingDotsAndSpaces(s);
    if (s.empty()) return "_";
  }
  return s;
}

std::string sanitizeRel(std::string_view rel) {
  std::string out;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view piece = rel.substr(i, j - i);
    i = j + 1;
    if (piece.empty() || piece == ".") continue;
    if (!out.empty()) out += '/';
    if (piece == "..") {
      out += "..";
    } else {
      out += sanitizeComponent(piece);
    }
  }
  return out;
}

JoinResult safeJoin(std::string_view receiveDir, std::string_view rel) {
  std::string s(rel);
  std::replace(s.begin(), s.end(), '\\', '/');
  s = std::string(unicode::trimSpace(s));
  if (!s.empty() && s.front() == '/') s.erase(0, 1);
  if (s.empty()) return {"", "empty path"};
  std::string cleaned = fspath::clean(s);
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../") || fspath::isAbs(cleaned)) {
    return {"", "bad path"};
  }
  std::string joined = fspath::join(receiveDir, cleaned);
  std::string prefix(receiveDir);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (joined != receiveDir && !joined.starts_with(prefix)) return {"", "path escapes receive folder"};
  return {joined, ""};
}

std::string mustRel(std::string_view receiveDir, std::string_view path) {
  if (auto r = fspath::rel(receiveDir, path)) return *r;
  return fspath::base(path);
}

std::string receivePath(std::string_view receiveDir, std::string_view path) {
  std::string r = mustRel(receiveDir, path);
  std::replace(r.begin(), r.end(), '\\', '/');
  return r;
}

std::string partialPath(std::string_view finalPath, std::string_view uploadId) {
  std::string p(finalPath);
  p += '.';
  p += uploadId;
  p += ".part";
  return p;
}

std::optional<std::string> freeName(const std::string& finalPath, int tries) {
  // Only "nothing there" makes a name free; a name that cannot be looked at counts as taken.
  auto isFree = [](const std::string& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
  };
  if (isFree(finalPath)) return finalPath;
  std::string folder = fspath::dir(finalPath);
  std::string last = fspath::base(finalPath);
  auto dot = last.rfind('.');
  std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  std::string stem = last.substr(0, last.size() - ext.size());
  for (int n = 1; n <= tries; ++n) {
    std::string candidate = fspath::join(folder, stem + " (" + std::to_string(n) + ")" + ext);
    if (isFree(candidate)) return candidate;
  }
  return std::nullopt;
}

bool isExecutableName(std::string_view name) {
  auto dot = name.rfind('.');
  auto sep = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  std::string ext = unicode::toLowerForCompare(name.substr(dot));
  return std::find(executableExts.begin(), executableExts.end(), ext) != executableExts.end();
}

void cleanOldPartials(const std::string& receiveDir, std::chrono::system_clock::time_point now) {
  DIR* d = ::opendir(receiveDir.c_str());
  if (!d) return;
  const auto cutoff = now - std::chrono::hours(48);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !name.ends_with(".part")) continue;
    std::string path = fspath::join(receiveDir, name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified < cutoff) ::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace vq
