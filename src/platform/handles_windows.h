#pragma once
// What the Windows halves of the file rooms share: errno from the system's last error, and a
// system file handle turned into the C runtime descriptor that Handle holds.
#include <windows.h>

#include <chrono>

namespace vq::platform {

// The errno value nearest to a Windows error code (EIO for one without a near match).
int errnoFromWindows(DWORD err);
// Sets errno from GetLastError().
void setErrnoFromLastError();

// A binary-mode C runtime descriptor owning h; -1 with errno set (and h closed) on failure.
int descriptorOf(HANDLE h);

// A file time (100-nanosecond steps since 1601) as a point of the system clock.
std::chrono::system_clock::time_point fromFileTime(const FILETIME& ft);
FILETIME toFileTime(std::chrono::system_clock::time_point t);

// Information of an open handle: regular means a plain disk file, no folder, no reparse point.
bool isRegularFile(HANDLE h);

}  // namespace vq::platform
