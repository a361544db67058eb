#pragma once
// Paths cleaned and taken apart lexically, in the syntax of the system the program runs on
// (or, for tests of the other system's rules, of the style asked for), and the few file
// operations that the start-up and settings code need, with error texts in the program's own
// form ("mkdir /x: permission denied").
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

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
// Absolute form against the working folder, cleaned, the way the system itself reads the path
// (on Windows as GetFullPathNameW does: "\Users\me\in" is on the working folder's drive, "C:in"
// in the folder current on drive C); nullopt when the working folder is unknown. The one way a
// folder or file named by the user becomes absolute: -dir, the receive folder setting and the
// files offered on the command line.
std::optional<std::string> abs(std::string_view p);
// The folder current on a drive ('C'); nullopt when the drive has none of its own, which then
// means its root.
using DriveFolder = std::optional<std::string> (*)(char drive);
// abs with the working folder wd (absolute, clean) and the drives' current folders given, in a
// style of choice.
std::string absFrom(std::string_view p, std::string_view wd, PathStyle style, DriveFolder driveFolder);
// Lexical relative path from base to target (both absolute and clean); nullopt when none. On
// Windows the volume and folder names compare without regard to case; the result keeps the
// target's spelling.
std::optional<std::string> rel(std::string_view base, std::string_view target, PathStyle style = nativeStyle());

// Creates the folder and every missing parent with mode 0755 (succeeds when it exists).
Status mkdirAll(const std::string& path);

// Replaces the file at path with data in one step, so that a reader, a crash or a power cut
// sees the old file or the new one whole, never a part: the data goes to a temporary file beside
// it (mode 0644, or 0600 when userOnly: the user's alone), is flushed to the disk, renamed over path, and the folder is
// flushed so the rename itself survives. On any failure the temporary file is removed and the old file stays. The
// temporary file has a name of its own for each write (temporaryNameFor): two writers of one file, even in two
// processes, never write into each other's and rename a torn file into place.
Status writeFileAtomically(const std::string& path, std::string_view data, bool userOnly = false);
// path + "." + 8 random hexadecimal digits + ".tmp".
std::string temporaryNameFor(const std::string& path);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

bool isDirectory(const std::string& path);

}  // namespace vq::fspath
