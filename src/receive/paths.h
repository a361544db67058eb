#pragma once
// Turning a sender-given relative path into a safe place inside the receive folder.
//
// Names follow the Windows rules on every system (reserved device names, the characters
// Windows forbids, no trailing dots or spaces), so a folder sent from any device lands the
// same everywhere; the path syntax (separators, volumes, letter case of folder names) is this
// system's unless a style is asked for.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/fspath.h"

namespace vq {

namespace platform {
class Folder;
}

// One path component made safe: forbidden characters become "_", bidirectional controls go,
// trailing dots and spaces and surrounding white space go, device names get a leading "_", at
// most 200 characters.
std::string sanitizeComponent(std::string_view name);

// Every component sanitised, "/" separators, empty and "." pieces dropped; ".." is kept for
// safeJoin to resolve.
std::string sanitizeRel(std::string_view rel);

// The absolute path of rel inside receiveDir, or why it is refused: "empty path", "bad path"
// or "path escapes receive folder". Touches no file.
StatusOr<std::string> safeJoin(std::string_view receiveDir, std::string_view rel,
                               fspath::PathStyle style = fspath::nativeStyle());

// The path relative to receiveDir, in the style's separators; its last element when no
// relative path can be formed.
std::string mustRel(std::string_view receiveDir, std::string_view path,
                    fspath::PathStyle style = fspath::nativeStyle());

// The receive path stored and shown for a file: relative to receiveDir, "/" separators.
std::string receivePath(std::string_view receiveDir, std::string_view path,
                        fspath::PathStyle style = fspath::nativeStyle());

// How the running system's file systems measure a name's length: Linux ones (ext4, btrfs, tmpfs)
// in bytes of its UTF-8, Windows ones (NTFS, exFAT) in UTF-16 units. A name of 150 Bengali
// letters is 450 bytes but 150 units: too long for the first, whole on the second.
enum class NameMeasure { Utf8Bytes, Utf16Units };
NameMeasure nativeNameMeasure();
// The measure of the disk under the folder, which may not be the system's own: a Windows folder
// on a share of a Linux disk counts in bytes, and refuses (or cuts) a name NTFS would take.
NameMeasure nameMeasureIn(const platform::Folder& folder);
// A name's length in the measure.
std::size_t nameLength(std::string_view name, NameMeasure measure = nativeNameMeasure());

// The longest file name those file systems take: 255 of their units.
inline constexpr std::size_t kMaxNameLength = 255;
// An extension longer than this is no extension a program would look at: a name that must
// be cut keeps its extension only up to this length, else it is cut as a whole.
inline constexpr std::size_t kMaxKeptExtLength = 32;

// The name cut to at most limit units of the measure at a character boundary, its extension
// (from the last ".") kept when that is at most kMaxKeptExtLength; trailing dots and spaces
// that a cut exposes go as in sanitizeComponent. A name that fits is returned unchanged. The
// 200-character rule of sanitizeComponent has already run: this cut is the file system's.
std::string fitName(std::string_view name, NameMeasure measure = nativeNameMeasure(),
                    std::size_t limit = kMaxNameLength);

// A name ending in "." + 16 hex digits (either case) + ".part" is the form of a partial file:
// a finished file of that name would be taken for another upload's partial file and its
// bytes for that upload's. The dot before the digits becomes "_" ("a.pdf.0123456789abcdef.part"
// -> "a.pdf_0123456789abcdef.part", same length); every other name stays.
std::string notPartialForm(std::string name);

// A real folder tree is never deeper or longer than this; a sender's path beyond it is
// refused before any folder is made. 64 levels and 4,000 bytes stay below Linux's 4,096-byte
// path limit together with a receive folder of ordinary length.
inline constexpr std::size_t kMaxReceiveDepth = 64;
inline constexpr std::size_t kMaxReceivePathBytes = 4000;

// The receive path made ready to be written: every component fitted to kMaxNameLength, the last
// one kept out of the partial-file form. nullopt when the path is deeper or longer than a real
// folder tree.
std::optional<std::string> receivableRel(std::string_view receivePath, NameMeasure measure = nativeNameMeasure());

// What the partial file adds to the final name: "." + 16 hex digits + ".part" (ASCII: as many
// units in either measure).
inline constexpr std::size_t kPartialSuffixLength = 22;

// The name of the partial file of an upload: the final name, ".", the upload id, ".part". A
// final name too long for that is cut (character boundary) to leave room, the same way every
// time, so a resumed upload finds its partial file again.
std::string partialName(std::string_view finalName, std::string_view uploadId,
                        NameMeasure measure = nativeNameMeasure());
// The same for a path: the partial file lies beside the final file.
std::string partialPath(std::string_view finalPath, std::string_view uploadId);

// The name itself when nothing is there in the folder, else the first free "stem (n).ext",
// the stem cut so that it fits kMaxNameLength (in the folder's measure unless one is given).
// Gives up after this many numbered candidates, so an unreadable folder cannot make it search
// forever.
inline constexpr int kFreeNameTries = 10000;
std::optional<std::string> freeName(const platform::Folder& folder, const std::string& name,
                                    std::optional<NameMeasure> measure = std::nullopt, int tries = kFreeNameTries);

// Deletes "*.part" files in the top level of the folder last written before now - 48 h.
// Sub-folders are not entered. Errors are ignored.
void cleanOldPartials(const std::string& receiveDir,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vq
