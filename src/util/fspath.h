#pragma once
// Paths with "/" separators, cleaned lexically, and the few file-system calls that the
// start-up and settings code need, with error texts in the program's own form
// ("mkdir /x: permission denied").
#include <optional>
#include <string>
#include <string_view>

#include "util/status.h"

namespace vq::fspath {

// Lexical cleaning: one slash per run, no "." elements, each ".." removes the element before
// it, ".." directly after the root is dropped, no trailing slash. "" becomes ".".
std::string clean(std::string_view p);
// Joins the non-empty elements with "/" and cleans the result ("" when both are empty).
std::string join(std::string_view a, std::string_view b);
// Everything but the last element, cleaned ("." when there is no folder part).
std::string dir(std::string_view p);
// The last element, trailing slashes ignored ("." for "", "/" for "/").
std::string base(std::string_view p);
bool isAbs(std::string_view p);
// Absolute form against the working folder, cleaned; nullopt when the working folder is unknown.
std::optional<std::string> abs(std::string_view p);
// Lexical relative path from base to target (both absolute and clean); nullopt when none.
std::optional<std::string> rel(std::string_view base, std::string_view target);

// Creates the folder and every missing parent with mode 0755. nullopt on success (also when
// it exists), else the error text.
std::optional<std::string> mkdirAll(const std::string& path);

// Replaces the file at path with data in one step, so that a reader, a crash or a power cut
// sees the old file or the new one whole, never a part: the data goes to path + ".tmp" (mode
// 0644), is flushed to the disk, renamed over path, and the folder is flushed so the rename
// itself survives. On any failure the ".tmp" is removed and the old file stays.
Status writeFileAtomically(const std::string& path, std::string_view data);

// Flushes a folder's entries to the disk, so a file just renamed into it keeps its name after
// a power cut. Best effort: some file systems cannot flush a folder.
void syncFolder(const std::string& folder);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

bool isDirectory(const std::string& path);

}  // namespace vq::fspath
