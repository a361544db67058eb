// Files and folders by full path on Windows: wide names, binary files, 64-bit sizes.
#include "platform/files.h"

#include <windows.h>

#include <cerrno>

#include "platform/handles_windows.h"
#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace vq::platform {

const bool kWindowsPaths = true;

namespace {

constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the path for its attributes only (no sharing conflict with any other open); a reparse
// point at the path itself is followed only when asked.
HANDLE openForAttributes(const std::string& path, DWORD access, bool followLink) {
  if (path.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(widen(path).c_str(), access, kAnyShare, nullptr, OPEN_EXISTING, flags, nullptr);
}

// A folder path with nothing at its end, so "\*" or "\" can follow.
std::wstring folderPrefix(const std::string& path) {
  std::wstring w = widen(path);
  while (w.size() > 1 && (w.back() == L'\\' || w.back() == L'/') && w[w.size() - 2] != L':') w.pop_back();
  if (!w.empty() && w.back() != L'\\' && w.back() != L'/') w += L'\\';
  return w;
}

bool succeeded(BOOL ok) {
  if (!ok) setErrnoFromLastError();
  return ok;
}

}  // namespace

std::optional<FileStatus> fileStatus(const std::string& path, bool followLink) {
  HANDLE h = openForAttributes(path, FILE_READ_ATTRIBUTES, followLink);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  if (!ok) setErrnoFromLastError();
  CloseHandle(h);
  if (!ok) return std::nullopt;
  FileStatus st;
  if (!followLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    st.kind = FileKind::Link;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    st.kind = FileKind::Folder;
  } else {
    st.kind = FileKind::Regular;
  }
  st.size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  st.modified = fromFileTime(info.ftLastWriteTime);
  return st;
}

bool makeFolder(const std::string& path) { return succeeded(CreateDirectoryW(widen(path).c_str(), nullptr)); }

bool removeFile(const std::string& path) { return succeeded(DeleteFileW(widen(path).c_str())); }

bool setFileTimes(const std::string& path, std::chrono::system_clock::time_point when) {
  HANDLE h = openForAttributes(path, FILE_WRITE_ATTRIBUTES, false);
  if (h == INVALID_HANDLE_VALUE) return succeeded(FALSE);
  FILETIME ft = toFileTime(when);
  bool ok = succeeded(SetFileTime(h, nullptr, &ft, &ft));
  CloseHandle(h);
  return ok;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE h =
      FindFirstFileExW((folderPrefix(path) + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return std::nullopt;
  }
  std::vector<std::string> names;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  HANDLE h =
      CreateFileW(widen(path).c_str(), GENERIC_READ, kAnyShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return std::nullopt;
  }
  std::string out;
  constexpr DWORD kReadBlock = 64 * 1024;  // a settings or history file is read in one or a few
  char buf[kReadBlock];
  DWORD n = 0;
  bool ok;
  while ((ok = ReadFile(h, buf, kReadBlock, &n, nullptr)) && n > 0) out.append(buf, n);
  if (!ok) setErrnoFromLastError();
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return out;
}

Handle createFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return Handle();
  }
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return Handle();
  }
  return Handle(descriptorOf(h));
}

Handle openForUpdate(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return Handle();
  }
  // Shared for deletion, so the file can be renamed over or removed while it is open.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return Handle();
  }
  return Handle(descriptorOf(h));
}

StatusOr<FileLock> lockFile(const std::string& path) {
  auto failed = [&](int err) { return Status::failure("lock " + path + ": " + errorText(err)); };
  if (path.find('\0') != std::string::npos) return failed(EINVAL);
  // No sharing at all: while this handle is open no other process can open the file.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return FileLock{Handle()};
    return failed(errnoFromWindows(err));
  }
  Handle file(descriptorOf(h));
  if (!file) return failed(errno);
  return FileLock{std::move(file)};
}

bool replaceFile(const std::string& from, const std::string& to) {
  // MOVEFILE_REPLACE_EXISTING: the C runtime's rename() refuses to replace, so a second save
  // would fail; write-through returns only when the rename is on the disk.
  return succeeded(
      MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

// The rename above is written through already; a folder cannot be flushed on its own here.
void syncFolder(const std::string&) {}

}  // namespace vq::platform
