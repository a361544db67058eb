#pragma once
// Files and folders named by full paths: what is at a path, making and removing, listing a
// folder, reading a whole file, and the steps of replacing a file in one go. Failures leave
// their reason in errno (on Windows the system's error mapped to the nearest errno value), so
// errorText(errno) words it the same way everywhere.
//
// Paths are UTF-8; on Windows they are widened at the call, never passed through a code page.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/beneath.h"

namespace vq::platform {

// Whether paths follow the Windows syntax here (drive letters, UNC, "\" and "/" separators,
// names compared without regard to case) rather than the one of a system whose only separator
// is "/".
extern const bool kWindowsPaths;

enum class FileKind { Regular, Folder, Link, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified{};
};

// What is at the path. With followLink, a link there is followed (and a dangling one fails);
// without, a link (on Windows any reparse point) is reported as Link. nullopt when there is
// nothing or it cannot be looked at; errno tells which (ENOENT for nothing).
std::optional<FileStatus> fileStatus(const std::string& path, bool followLink);

// Makes one folder (mode 0755 where modes exist); false with errno on failure, EEXIST when
// something is already there.
bool makeFolder(const std::string& path);

// Deletes the file (or the link itself) at the path.
bool removeFile(const std::string& path);

// Sets the access and modification times of the path (a link there is not followed).
bool setFileTimes(const std::string& path, std::chrono::system_clock::time_point when);

// The names in the folder, without "." and ".."; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> listFolder(const std::string& path);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Creates or empties the file at the path for writing (mode 0644 where modes exist), in
// binary; an empty Handle with errno on failure.
Handle createFile(const std::string& path);

// Opens the file at the path for writing, creating it when missing (mode 0644 where modes
// exist) and keeping what it holds; the caller positions each write (Handle::seek). An empty
// Handle with errno on failure. On Windows the file may be renamed over or removed while open.
Handle openForUpdate(const std::string& path);

// A lock file taken for this process alone (Linux: an advisory lock, flock, on it; Windows: the
// file held open without sharing). It holds while the handle is open and ends with the process,
// whatever way the process ends; children started later do not inherit it.
struct FileLock {
  Handle handle;  // empty when another process holds the lock
  bool held() const { return static_cast<bool>(handle); }
};
// Creates the file when it is missing (mode 0644) and takes it, or finds it held elsewhere;
// fails when the file cannot be opened or locked ("lock /x/velquora.lock: permission denied").
StatusOr<FileLock> lockFile(const std::string& path);

// Renames from over to, replacing what is at to in one step, and (where the system allows)
// does not return before the rename itself is on the disk.
bool replaceFile(const std::string& from, const std::string& to);

// Flushes a folder's entries to the disk, so a file just renamed into it keeps its name after
// a power cut. Best effort: some file systems cannot flush a folder.
void syncFolder(const std::string& folder);

}  // namespace vq::platform
