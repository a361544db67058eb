#pragma once
// Paths cleaned and taken apart lexically, in the syntax of the system the program runs on
// (or, for tests of the other system's rules, of the style asked for), and the few file
// operations that the start-up and settings code need, with error texts in the program's own
// form ("mkdir /x: permission denied").
#include <optional>
#include <string>
#include <string_view>

#include "util/status.h"

namespace vq::fspath {

// Slash: "/" is the only separator and a path beginning with it is absolute. Windows: "\" and
// "/" both separate ("\" is written), a leading volume (a drive letter and colon, or
// \\host\share) stays as it is, and names compare without regard to case.
enum class PathStyle { Slash, Windows };

// The style of the system the program runs on.
PathStyle nativeStyle();
// The separator the style writes.
char separator(PathStyle style = nativeStyle());

// Lexical cleaning: one separator per run, no "." elements, each ".." removes the element
// before it, ".." directly after the root is dropped, no trailing separator. "" becomes ".".
std::string clean(std::string_view p, PathStyle style = nativeStyle());
// Joins the non-empty elements with the separator and cleans the result ("" when both are empty).
std::string join(std::string_view a, std::string_view b, PathStyle style = nativeStyle());
// Everything but the last element, cleaned ("." when there is no folder part).
std::string dir(std::string_view p, PathStyle style = nativeStyle());
// The last element, trailing separators ignored ("." for "", the separator for a root).
std::string base(std::string_view p, PathStyle style = nativeStyle());
// Slash: begins with "/". Windows: a drive letter, a colon and a separator, or a UNC path; "\x"
// and the drive-relative "C:x" are not absolute.
bool isAbs(std::string_view p, PathStyle style = nativeStyle());
// Absolute form against the working folder, cleaned; nullopt when the working folder is unknown.
std::optional<std::string> abs(std::string_view p);
// Lexical relative path from base to target (both absolute and clean); nullopt when none. On
// Windows the volume and folder names compare without regard to case; the result keeps the
// target's spelling.
std::optional<std::string> rel(std::string_view base, std::string_view target, PathStyle style = nativeStyle());

// Creates the folder and every missing parent with mode 0755 (succeeds when it exists).
Status mkdirAll(const std::string& path);

// Replaces the file at path with data in one step, so that a reader, a crash or a power cut
// sees the old file or the new one whole, never a part: the data goes to path + ".tmp" (mode
// 0644), is flushed to the disk, renamed over path, and the folder is flushed so the rename
// itself survives. On any failure the ".tmp" is removed and the old file stays.
Status writeFileAtomically(const std::string& path, std::string_view data);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

bool isDirectory(const std::string& path);

}  // namespace vq::fspath
