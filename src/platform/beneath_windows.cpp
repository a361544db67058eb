// Files and folders below a base folder on Windows. A Folder is the folder's full path (with
// the "\\?\" prefix, so long paths work and nothing in a name is reinterpreted) together with
// open handles on it and on every folder between it and the base. Those handles are not
// shared for deletion, so while the Folder lives none of its folders can be renamed, removed
// or swapped for a junction, and a full path below it names what the walk checked. Every step
// below the base, and every name used in a Folder, is opened with FILE_FLAG_OPEN_REPARSE_POINT
// and refused when it is a reparse point (a symbolic link or a junction).
#include "platform/beneath.h"
#include "platform/file_ops.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/handles_windows.h"
#include "platform/wide_windows.h"

namespace vq::platform {

namespace {

// The largest single write handed to the C runtime, whose count is a 32-bit int.
constexpr std::size_t kMaxWrite = 1u << 30;

// Every sharing except deletion for the folders a Folder pins; FILE_LIST_DIRECTORY makes the
// open take part in the sharing checks (an open for attributes only would not).
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kPinShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One entry of a folder: no separator, no stream (":"), no "." or "..".
bool validName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

HANDLE openFolderHandle(const std::wstring& path, bool followLink) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(path.c_str(), kFolderAccess, kPinShare, nullptr, OPEN_EXISTING, flags, nullptr);
}

// 0 when the open handle is a real folder, else the errno that refuses it.
int folderError(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return errnoFromWindows(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  return 0;
}

// The full path of an open folder in "\\?\" form without a separator at the end.
std::wstring finalPath(HANDLE h, const std::wstring& given) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n == 0) break;
    if (n < out.size()) {
      out.resize(n);
      while (!out.empty() && out.back() == L'\\') out.pop_back();
      return out;
    }
    out.resize(n + 1);
  }
  // Without the final name: the full form of what was given.
  DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
  full.resize(n);
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

struct Folder::Pin {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::shared_ptr<const Pin> parent;
  Pin(HANDLE handle, std::shared_ptr<const Pin> up) : h(handle), parent(std::move(up)) {}
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  ~Pin() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Builds Folders for the walk below and gives the walk their paths.
struct FolderMaker {
  using PinPtr = std::shared_ptr<const Folder::Pin>;
  static PinPtr pin(HANDLE h, PinPtr parent) { return std::make_shared<const Folder::Pin>(h, std::move(parent)); }
  static Folder make(PinPtr pin, std::wstring path) {
    Folder f;
    f.pin_ = std::move(pin);
    f.path_ = std::move(path);
    return f;
  }
  static std::wstring at(const Folder& f, const std::string& name) { return f.path_ + L"\\" + widen(name); }
};

namespace {

// The full path of a name in the folder; nullopt (errno EINVAL) for a name that is not one entry.
std::optional<std::wstring> entryPath(const Folder& f, const std::string& name) {
  if (!f || !validName(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return FolderMaker::at(f, name);
}

// Opens the entry itself (a reparse point there is opened, not followed).
HANDLE openEntry(const std::wstring& path, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(path.c_str(), access, kAnyShare, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) setErrnoFromLastError();
  return h;
}

}  // namespace

bool Handle::close() {
  if (fd_ < 0) return true;
  int r = ::_close(fd_);
  fd_ = -1;
  return r == 0;
}

bool writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    int w = ::_write(fd, data, static_cast<unsigned>(std::min(n, kMaxWrite)));
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Handle::sync() const {
  if (fd_ < 0) return false;
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)))) return true;
  setErrnoFromLastError();
  return false;
}

// The system's lazy writer starts on written pages by itself and bounds what is dirty; there
// is no call to hurry it or wait for a region, and FlushFileBuffers at the end stays the flush.
void Handle::startWriteback(std::int64_t, std::int64_t) const {}
void Handle::waitWriteback(std::int64_t, std::int64_t) const {}
// The cache manager lets go of a file's pages as it needs; no call drops a region.
void Handle::dropCached(std::int64_t, std::int64_t) const {}

std::optional<std::int64_t> Handle::size() const {
  LARGE_INTEGER size{};
  if (fd_ < 0 || !GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &size)) return std::nullopt;
  return static_cast<std::int64_t>(size.QuadPart);
}

bool Handle::seek(std::int64_t offset) const { return fd_ >= 0 && ::_lseeki64(fd_, offset, SEEK_SET) >= 0; }

bool Handle::truncate(std::int64_t size) const {
  if (fd_ < 0) return false;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return true;
  setErrnoFromLastError();
  return false;
}

std::optional<std::size_t> Handle::readAt(char* buf, std::size_t n, std::int64_t offset) const {
  if (fd_ < 0) return std::nullopt;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (ReadFile(h, buf, static_cast<DWORD>(std::min(n, kMaxWrite)), &got, &at)) return got;
  DWORD err = GetLastError();
  if (err == ERROR_HANDLE_EOF) return 0;
  errno = errnoFromWindows(err);
  return std::nullopt;
}

Folder::operator bool() const { return static_cast<bool>(pin_); }

bool Folder::isFree(const std::string& name) const {
  auto path = entryPath(*this, name);
  if (!path) return false;
  if (GetFileAttributesW(path->c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  return GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool Folder::countsNamesInBytes() const {
  // Asked once per volume: the answer is the disk's, and every start of an upload asks it.
  static std::mutex mu;
  static std::map<DWORD, bool> known;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!pin_ || !GetFileInformationByHandle(pin_->h, &info)) return false;
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(info.dwVolumeSerialNumber); it != known.end()) return it->second;
  }
  // An entry whose name is 86 Bengali letters (258 bytes of UTF-8, 86 UTF-16 units), made and
  // gone again at once. A disk that counts in bytes refuses it, or (Wine on ext4) cuts it to
  // 255 bytes, so that the search for the whole name finds an entry of another name.
  std::uint8_t random[8];
  randomBytes(random, sizeof random);
  std::wstring name(86, L'\u0995');
  for (std::uint8_t b : random) name += L"0123456789abcdef"[b & 15];
  name += L".probe";
  const std::wstring path = path_ + L"\\" + name;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  bool inBytes;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Any other refusal (a folder that may not be written) says nothing about names; asked again
    // next time.
    if (err != ERROR_INVALID_NAME && err != ERROR_FILENAME_EXCED_RANGE) return false;
    inBytes = true;
  } else {
    // Without a wildcard the search finds the entry itself and tells the name it has.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    inBytes = search == INVALID_HANDLE_VALUE || std::wstring_view(found.cFileName) != name;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    CloseHandle(h);
  }
  std::lock_guard lock(mu);
  known[info.dwVolumeSerialNumber] = inBytes;
  return inBytes;
}

std::optional<std::int64_t> Folder::regularSize(const std::string& name) const {
  auto path = entryPath(*this, name);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!path || !GetFileAttributesExW(path->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    return std::nullopt;
  }
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Handle Folder::openForWrite(const std::string& name, bool create, bool truncate, unsigned) const {
  auto path = entryPath(*this, name);
  if (!path) return Handle();
  // Emptied only after the check: a truncating open would empty whatever the name turned out to be.
  HANDLE h = openEntry(*path, GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return Handle();
  if (!isRegularFile(h)) {
    CloseHandle(h);
    errno = EINVAL;
    return Handle();
  }
  if (truncate) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
      setErrnoFromLastError();
      CloseHandle(h);
      return Handle();
    }
  }
  return Handle(descriptorOf(h));
}

Handle Folder::openForRead(const std::string& name) const {
  auto path = entryPath(*this, name);
  if (!path) return Handle();
  HANDLE h = openEntry(*path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return Handle();
  if (!isRegularFile(h)) {
    CloseHandle(h);
    errno = EINVAL;
    return Handle();
  }
  return Handle(descriptorOf(h));
}

bool Folder::syncFile(const std::string& name) const {
  auto path = entryPath(*this, name);
  if (!path) return false;
  HANDLE h = openEntry(*path, GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = isRegularFile(h) && FlushFileBuffers(h);
  CloseHandle(h);
  return ok;
}

MoveResult Folder::moveNoReplace(const std::string& from, const std::string& to) const {
  auto src = entryPath(*this, from), dst = entryPath(*this, to);
  if (!src || !dst) return MoveResult::Failed;
  if (MoveFileExW(src->c_str(), dst->c_str(), 0)) return MoveResult::Moved;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return MoveResult::TargetExists;
  errno = errnoFromWindows(err);
  return MoveResult::Failed;
}

bool Folder::rename(const std::string& from, const std::string& to) const {
  auto src = entryPath(*this, from), dst = entryPath(*this, to);
  if (!src || !dst) return false;
  if (MoveFileExW(src->c_str(), dst->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  setErrnoFromLastError();
  return false;
}

bool Folder::remove(const std::string& name) const {
  auto path = entryPath(*this, name);
  if (!path) return false;
  if (DeleteFileW(path->c_str())) return true;
  setErrnoFromLastError();
  return false;
}

bool Folder::touch(const std::string& name) const {
  auto path = entryPath(*this, name);
  if (!path) return false;
  HANDLE h = openEntry(*path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  bool ok = SetFileTime(h, nullptr, &now, &now);
  if (!ok) setErrnoFromLastError();
  CloseHandle(h);
  return ok;
}

namespace {

// The text Windows and browsers give a downloaded file's Zone.Identifier stream: the Internet
// zone, which makes Explorer and SmartScreen warn before the file is run.
constexpr std::string_view kInternetZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";

bool writeStream(const std::string& path, std::string_view text) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  if (!ok) setErrnoFromLastError();
  CloseHandle(h);
  return ok;
}

}  // namespace

bool Folder::markFromNetwork(const std::string& name, const MarkWriter& write) const {
  auto path = entryPath(*this, name);
  if (!path) return false;
  const std::string stream = narrow(*path) + ":Zone.Identifier";
  return write ? write(stream, kInternetZoneMark) : writeStream(stream, kInternetZoneMark);
}

bool Folder::sync() const {
  if (!pin_) return false;
  // A folder's entries are flushed through a handle open for writing.
  HANDLE h = CreateFileW((path_ + L"\\").c_str(), GENERIC_WRITE, kAnyShare, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = FlushFileBuffers(h);
  CloseHandle(h);
  return ok;
}

namespace {

std::string identityOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return {};
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

}  // namespace

std::string fileIdentity(int fd) { return identityOf(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

std::string Folder::identity() const { return pin_ ? identityOf(pin_->h) : std::string(); }

bool Folder::removeFolder(const std::string& name) const {
  auto path = entryPath(*this, name);
  return path && RemoveDirectoryW(path->c_str());
}

// Windows has no one-call resolution below a folder that refuses links; the walk is the only way.
void allowOneCallOpen(bool) {}

StatusOr<Folder> openBelow(const std::string& base, std::string_view rel, MadeFolders* made) {
  auto failed = [](int err) { return Status::failure(errorText(err)); };
  std::vector<std::string> names;
  if (!splitBelowNames(rel, names) || base.find('\0') != std::string::npos) return failed(EINVAL);
  const std::wstring wideBase = widen(base);
  HANDLE hb = openFolderHandle(wideBase, true);
  if (hb == INVALID_HANDLE_VALUE) return failed(errnoFromWindows(GetLastError()));
  if (int err = folderError(hb); err != 0 && err != ELOOP) {
    CloseHandle(hb);
    return failed(err);
  }
  FolderMaker::PinPtr pin = FolderMaker::pin(hb, nullptr);
  std::wstring path = finalPath(hb, wideBase);
  MadeFolders madeHere;
  auto fail = [&](int err) {
    // The chain is let go first: a folder held open cannot be removed.
    pin.reset();
    madeHere.remove();
    return failed(err);
  };
  for (const auto& n : names) {
    if (!validName(n)) return fail(EINVAL);
    const std::wstring child = path + L"\\" + widen(n);
    HANDLE h = openFolderHandle(child, false);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && made) {
      bool createdHere = CreateDirectoryW(child.c_str(), nullptr);
      if (!createdHere && GetLastError() != ERROR_ALREADY_EXISTS) return fail(errnoFromWindows(GetLastError()));
      h = openFolderHandle(child, false);
      DWORD err = GetLastError();
      if (createdHere) madeHere.add(FolderMaker::make(pin, path), n);
      SetLastError(err);
    }
    if (h == INVALID_HANDLE_VALUE) return fail(errnoFromWindows(GetLastError()));
    if (int err = folderError(h); err != 0) {
      CloseHandle(h);
      return fail(err);
    }
    pin = FolderMaker::pin(h, std::move(pin));
    path = child;
  }
  if (made) made->take(std::move(madeHere));
  return FolderMaker::make(std::move(pin), std::move(path));
}

}  // namespace vq::platform
