#include "receive/paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "base/unicode.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/fspath.h"

namespace vq {

namespace {

constexpr std::size_t kMaxComponentChars = 200;

// Device names Windows keeps for itself, in every folder and with any extension.
constexpr std::array<std::string_view, 22> reservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool forbiddenInName(char32_t c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return c < 32;
  }
}

void dropTrailingDotsAndSpaces(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
}

// After a cut a name can end in dots, spaces or other white space, which Windows and every later
// join of the stored receive path would drop, so the name recorded would not be the file's: cut
// back until it ends in none of them.
void dropTrailingDotsAndWhiteSpace(std::string& s) {
  for (std::size_t before = std::string::npos; before != s.size();) {
    before = s.size();
    dropTrailingDotsAndSpaces(s);
    s = std::string(unicode::trimSpace(s));
  }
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
    } else if (d.valid && unicode::isBidiControl(d.cp)) {
      // A name shows in the order its characters were sent: "photo\u202egpj.exe" would look
      // like "photoexe.jpg" in the page, the history and the file manager.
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
    dropTrailingDotsAndWhiteSpace(s);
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

StatusOr<std::string> safeJoin(std::string_view receiveDir, std::string_view rel, fspath::PathStyle style) {
  std::string s(rel);
  std::replace(s.begin(), s.end(), '\\', '/');
  s = std::string(unicode::trimSpace(s));
  if (!s.empty() && s.front() == '/') s.erase(0, 1);
  if (s.empty()) return Status::failure("empty path");
  const char sep = fspath::separator(style);
  std::replace(s.begin(), s.end(), '/', sep);
  std::string cleaned = fspath::clean(s, style);
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with(std::string("..") + sep) ||
      fspath::isAbs(cleaned, style)) {
    return Status::failure("bad path");
  }
  std::string joined = fspath::join(receiveDir, cleaned, style);
  // A drive root ("D:\") already ends in the separator and is compared as it is.
  std::string prefix(receiveDir);
  if (prefix.empty() || prefix.back() != sep) prefix += sep;
  if (joined != receiveDir && !joined.starts_with(prefix)) return Status::failure("path escapes receive folder");
  return joined;
}

std::string mustRel(std::string_view receiveDir, std::string_view path, fspath::PathStyle style) {
  if (auto r = fspath::rel(receiveDir, path, style)) return *r;
  return fspath::base(path, style);
}

std::string receivePath(std::string_view receiveDir, std::string_view path, fspath::PathStyle style) {
  std::string r = mustRel(receiveDir, path, style);
  std::replace(r.begin(), r.end(), '\\', '/');
  return r;
}

NameMeasure nativeNameMeasure() { return platform::kWindowsPaths ? NameMeasure::Utf16Units : NameMeasure::Utf8Bytes; }

NameMeasure nameMeasureIn(const platform::Folder& folder) {
  return folder.countsNamesInBytes() ? NameMeasure::Utf8Bytes : nativeNameMeasure();
}

std::size_t nameLength(std::string_view name, NameMeasure measure) {
  return measure == NameMeasure::Utf16Units ? unicode::utf16Length(name) : name.size();
}

namespace {
// The longest start of s at most n units long, never cutting a character.
std::string_view firstUnits(std::string_view s, std::size_t n, NameMeasure measure) {
  return measure == NameMeasure::Utf16Units ? unicode::firstUtf16Units(s, n) : unicode::firstBytes(s, n);
}
}  // namespace

std::string fitName(std::string_view name, NameMeasure measure, std::size_t limit) {
  if (nameLength(name, measure) <= limit) return std::string(name);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && nameLength(name.substr(dot), measure) <= kMaxKeptExtLength) {
    std::string_view ext = name.substr(dot);
    std::string stem(firstUnits(name.substr(0, dot), limit - nameLength(ext, measure), measure));
    return stem + std::string(ext);
  }
  std::string cut(firstUnits(name, limit, measure));
  dropTrailingDotsAndWhiteSpace(cut);
  return cut.empty() ? "_" : cut;
}

std::string notPartialForm(std::string name) {
  constexpr std::size_t kIdDigits = 16;
  constexpr std::string_view kPart = ".part";
  if (name.size() < 1 + kIdDigits + kPart.size()) return name;
  std::size_t tail = name.size() - kPart.size();
  // Either case: on Windows "x.<id>.PART" is the same file as "x.<id>.part".
  if (!unicode::equalsIgnoreAsciiCase(std::string_view(name).substr(tail), kPart)) return name;
  std::size_t digits = tail - kIdDigits;
  for (std::size_t i = digits; i < tail; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return name;
  }
  if (name[digits - 1] == '.') name[digits - 1] = '_';
  return name;
}

std::optional<std::string> receivableRel(std::string_view receivePath, NameMeasure measure) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= receivePath.size()) {
    if (parts.size() == kMaxReceiveDepth) return std::nullopt;
    std::size_t j = receivePath.find('/', i);
    if (j == std::string_view::npos) j = receivePath.size();
    parts.push_back(fitName(receivePath.substr(i, j - i), measure));
    i = j + 1;
  }
  parts.back() = notPartialForm(std::move(parts.back()));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  if (out.size() > kMaxReceivePathBytes) return std::nullopt;
  return out;
}

std::string partialName(std::string_view finalName, std::string_view uploadId, NameMeasure measure) {
  std::string p(nameLength(finalName, measure) + kPartialSuffixLength > kMaxNameLength
                    ? firstUnits(finalName, kMaxNameLength - kPartialSuffixLength, measure)
                    : finalName);
  p += '.';
  p += uploadId;
  p += ".part";
  return p;
}

std::string partialPath(std::string_view finalPath, std::string_view uploadId) {
  auto slash =
      fspath::nativeStyle() == fspath::PathStyle::Windows ? finalPath.find_last_of("/\\") : finalPath.rfind('/');
  std::size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(finalPath.substr(0, nameAt)) + partialName(finalPath.substr(nameAt), uploadId);
}

std::optional<std::string> freeName(const platform::Folder& folder, const std::string& name,
                                    std::optional<NameMeasure> given, int tries) {
  // Only "nothing there" makes a name free; a name that cannot be looked at counts as taken.
  if (folder.isFree(name)) return name;
  const NameMeasure measure = given ? *given : nameMeasureIn(folder);
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 1; n <= tries; ++n) {
    std::string marker = " (" + std::to_string(n) + ")";
    std::string candidate = stem + marker + ext;
    if (nameLength(candidate, measure) > kMaxNameLength) {
      // The stem gives way so the number and the extension stay; an extension too long to
      // keep is cut with the stem. The marker is ASCII: as long in either measure.
      const std::size_t extLength = nameLength(ext, measure);
      if (extLength <= kMaxKeptExtLength) {
        candidate = std::string(firstUnits(stem, kMaxNameLength - marker.size() - extLength, measure)) + marker + ext;
      } else {
        candidate = std::string(firstUnits(stem + ext, kMaxNameLength - marker.size(), measure)) + marker;
      }
    }
    // A numbered name ends in ")" or in ")" + extension, so it never has the partial-file
    // form; the check keeps that true whatever the rule above becomes.
    candidate = notPartialForm(std::move(candidate));
    if (folder.isFree(candidate)) return candidate;
  }
  return std::nullopt;
}

void cleanOldPartials(const std::string& receiveDir, std::chrono::system_clock::time_point now) {
  auto names = platform::listFolder(receiveDir);
  if (!names) return;
  const auto cutoff = now - std::chrono::hours(48);
  for (const auto& name : *names) {
    if (!name.ends_with(".part")) continue;
    std::string path = fspath::join(receiveDir, name);
    auto st = platform::fileStatus(path, false);
    if (!st || st->kind == platform::FileKind::Folder) continue;
    if (st->modified < cutoff) platform::removeFile(path);
  }
}

}  // namespace vq
