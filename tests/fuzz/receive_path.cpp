// The receive-path rules with a canary oracle: a sender-given relative path, sanitised and joined
// to the receive folder, never names anything outside that folder, and every name the sanitiser
// gives is one Windows and Linux both accept as written.
//
// Input: the relative path as the sender gave it (any bytes).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "check.h"
#include "receive/paths.h"

namespace {

// A usual receive folder, and "/" like a drive root chosen as the receive folder, where the
// folder's own form already ends in the separator.
constexpr std::string_view kRoots[] = {"/srv/recv", "/"};

bool hasElement(std::string_view path, std::string_view element) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == element) return true;
    i = j + 1;
  }
  return false;
}

// A trailing dot is left only where the name ended in non-ASCII white space behind the dot
// ("a.<U+3000>" gives "a."): trailing dots and spaces go first, white space is trimmed after, and
// the first step is not repeated. Any other trailing dot is a fault.
bool trailingDotAllowed(std::string_view given) {
  // Bidirectional controls go before anything else is looked at.
  std::string kept;
  for (std::size_t i = 0; i < given.size();) {
    auto d = vq::unicode::decodeAt(given, i);
    if (!d.valid || !vq::unicode::isBidiControl(d.cp)) kept.append(given.substr(i, d.size));
    i += d.size;
  }
  std::string_view raw = kept;
  while (!raw.empty() && (raw.back() == '.' || raw.back() == ' ')) raw.remove_suffix(1);
  return !raw.empty() && static_cast<unsigned char>(raw.back()) >= 0x80 &&
         vq::unicode::trimSpace(raw).size() != raw.size();
}

// What every name the sanitiser gives must be, whatever it was given.
void checkName(const std::string& name, const std::string& shown) {
  VQ_FUZZ_CHECK(!name.empty() && name != "." && name != "..", shown);
  for (unsigned char c : name) {
    VQ_FUZZ_CHECK(c >= 0x20, shown);
    VQ_FUZZ_CHECK(std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) == std::string_view::npos, shown);
  }
  // No white space at either end, by the Unicode definition: the join trims it from a stored
  // path, which would then name another file.
  VQ_FUZZ_CHECK(vq::unicode::trimSpace(name).size() == name.size(), shown);
  // Nothing that would show the name in another order than its characters'.
  for (std::size_t i = 0; i < name.size();) {
    auto d = vq::unicode::decodeAt(name, i);
    VQ_FUZZ_CHECK(!d.valid || !vq::unicode::isBidiControl(d.cp), shown);
    i += d.size;
  }
}

// The receive path as the upload start stores it: every name fits the file system, the partial
// file's name fits too, the last name never takes the partial-file form, and joining the stored
// path again lands on the same place.
void checkStored(std::string_view root, const std::string& joinedPath, const std::string& shown) {
  auto fitted = vq::receivableRel(vq::receivePath(root, joinedPath));
  if (!fitted) return;  // refused as deeper or longer than any real folder tree
  VQ_FUZZ_CHECK(fitted->size() <= vq::kMaxReceivePathBytes, shown + " fitted " + *fitted);
  std::size_t i = 0;
  std::string name;
  while (i <= fitted->size()) {
    std::size_t j = fitted->find('/', i);
    if (j == std::string::npos) j = fitted->size();
    name = fitted->substr(i, j - i);
    VQ_FUZZ_CHECK(!name.empty() && name.size() <= vq::kMaxNameLength, shown + " fitted " + *fitted);
    VQ_FUZZ_CHECK(vq::unicode::trimSpace(name).size() == name.size(), shown + " fitted " + *fitted);
    i = j + 1;
  }
  VQ_FUZZ_CHECK(vq::notPartialForm(name) == name, shown + " fitted " + *fitted);
  VQ_FUZZ_CHECK(vq::partialName(name, "0123456789abcdef").size() <= vq::kMaxNameLength, shown);
  vq::StatusOr<std::string> again = vq::safeJoin(root, *fitted);
  VQ_FUZZ_CHECK(again.ok() && vq::receivePath(root, *again) == *fitted, shown + " fitted " + *fitted);
}

void checkComponent(std::string_view raw) {
  std::string name = vq::sanitizeComponent(raw);
  const std::string shown = std::string(raw) + " -> " + name;
  checkName(name, shown);
  VQ_FUZZ_CHECK(name.back() != '.' || trailingDotAllowed(raw), shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rel(reinterpret_cast<const char*>(data), size);

  // The sanitiser on each piece between separators, as sanitizeRel hands them to it.
  for (std::size_t i = 0; i <= rel.size();) {
    std::size_t j = rel.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view piece = rel.substr(i, j - i);
    if (!piece.empty() && piece != "." && piece != "..") checkComponent(piece);
    i = j + 1;
  }
  const std::string clean = vq::sanitizeRel(rel);
  const std::string shownRel = std::string(rel) + " -> " + clean;
  VQ_FUZZ_CHECK(clean.empty() || (clean.front() != '/' && clean.back() != '/'), shownRel);
  std::size_t i = 0;
  while (!clean.empty() && i <= clean.size()) {
    std::size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    std::string piece = clean.substr(i, j - i);
    if (piece != "..") checkName(piece, shownRel);
    i = j + 1;
  }

  for (std::string_view root : kRoots) {
    std::string inside(root);
    if (inside.back() != '/') inside += '/';
    // The route's order (sanitise, then join), and the join alone on the raw text: the join is
    // the last guard and must hold by itself.
    const std::string raw(rel);
    for (const std::string* givenAt : {&clean, &raw}) {
      const std::string& given = *givenAt;
      vq::StatusOr<std::string> j = vq::safeJoin(root, given);
      const std::string shown = std::string(root) + " + " + given + " -> " + (j.ok() ? *j : j.error());
      if (!j.ok()) {
        VQ_FUZZ_CHECK(
            j.error() == "empty path" || j.error() == "bad path" || j.error() == "path escapes receive folder", shown);
        continue;
      }
      const std::string& path = *j;
      VQ_FUZZ_CHECK(path == root || path.starts_with(inside), shown);
      VQ_FUZZ_CHECK(!hasElement(path.substr(1), "..") && !hasElement(path.substr(1), ""), shown);
      // Every later step of an upload joins the stored receive path again: it must land on the
      // very same file. (Only in the route's order: a raw piece may begin with white space,
      // which the join trims once it stands first.)
      if (&given == &clean) {
        std::string stored = vq::receivePath(root, path);
        vq::StatusOr<std::string> again = vq::safeJoin(root, stored);
        VQ_FUZZ_CHECK(again.ok() && *again == path, shown + " stored " + stored);
        checkStored(root, path, shown);
      }
    }
  }
  return 0;
}
