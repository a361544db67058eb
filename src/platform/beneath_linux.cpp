// Files and folders below a base folder on Linux: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of O_NOFOLLOW opens.
#include "platform/beneath.h"
#include "platform/file_ops.h"
#include "platform/retry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#ifndef SYS_openat2
#define SYS_openat2 437
#endif
#ifndef RESOLVE_NO_SYMLINKS
#define RESOLVE_NO_SYMLINKS 0x04
#endif
#ifndef RESOLVE_BENEATH
#define RESOLVE_BENEATH 0x08
#endif

namespace vq::platform {

namespace {

// The argument of openat2, laid out as the kernel reads it (struct open_how).
struct OpenHow {
  std::uint64_t flags;
  std::uint64_t mode;
  std::uint64_t resolve;
};

// Off once the kernel has shown it lacks openat2 (ENOSYS, or a filter that refuses it), and
// while tests run the walk.
std::atomic<bool> oneCallOpen{true};
std::atomic<bool> oneCallAllowed{true};

// A folder used only as the starting point of further names: O_PATH needs no read right.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

int retryOpenat(int dirfd, const char* name, int flags, mode_t mode = 0) {
  return retryOnInterrupt([&] { return ::openat(dirfd, name, flags, mode); });
}

// One call for a folder that already exists. nullopt when the kernel cannot do it, so the
// walk must; else the handle or the errno of the failure.
std::optional<std::pair<Handle, int>> openInOneCall(int basefd, const std::string& rel) {
  if (!oneCallAllowed.load() || !oneCallOpen.load()) return std::nullopt;
  OpenHow how{static_cast<std::uint64_t>(kFolderFlags | O_NOFOLLOW), 0, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS};
  long fd = retryOnInterrupt([&] { return ::syscall(SYS_openat2, basefd, rel.c_str(), &how, sizeof how); });
  if (fd >= 0) return std::make_pair(Handle(static_cast<int>(fd)), 0);
  int err = errno;
  switch (err) {
    case ENOSYS:
    case EPERM:  // a system-call filter that does not know openat2
    case E2BIG:
    case EINVAL:  // a kernel that does not know these resolve flags
      oneCallOpen = false;
      return std::nullopt;
    case EAGAIN:  // a rename raced the resolution; the walk does not need to retry
      return std::nullopt;
    default: return std::make_pair(Handle(), err);
  }
}

}  // namespace

std::string fileIdentity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

namespace {

// Reports an entry of the folder fd that changed, when a test watches.
void reportEntry(FileOp::Kind kind, int folderFd, const std::string& name, const std::string& to = {},
                 int fileFd = -1) {
  if (!fileOpsObserved()) return;
  FileOp op;
  op.kind = kind;
  op.folder = fileIdentity(folderFd);
  op.name = name;
  op.to = to;
  if (fileFd >= 0) op.file = fileIdentity(fileFd);
  reportFileOp(op);
}

}  // namespace

// Builds Folders from descriptors for the walk below.
struct FolderMaker {
  static Folder make(Handle h) {
    Folder f;
    f.h_ = std::move(h);
    return f;
  }
};

Folder::operator bool() const { return static_cast<bool>(h_); }

bool Handle::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

bool writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = retryOnInterrupt([&] { return ::write(fd, data, n); });
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    if (fileOpsObserved()) {
      FileOp op;
      op.kind = FileOp::Kind::Write;
      op.file = fileIdentity(fd);
      op.offset = static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR)) - w;
      op.data.assign(data, static_cast<std::size_t>(w));
      reportFileOp(op);
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Handle::sync() const {
  if (fd_ < 0 || ::fsync(fd_) != 0) return false;
  if (fileOpsObserved()) {
    struct stat st {};
    FileOp op;
    op.kind = ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode) ? FileOp::Kind::SyncFolder : FileOp::Kind::SyncFile;
    (op.kind == FileOp::Kind::SyncFolder ? op.folder : op.file) = fileIdentity(fd_);
    reportFileOp(op);
  }
  return true;
}

std::optional<std::int64_t> Handle::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool Handle::seek(std::int64_t offset) const {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool Handle::truncate(std::int64_t size) const {
  if (retryOnInterrupt([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }) != 0) return false;
  if (fileOpsObserved()) {
    FileOp op;
    op.kind = FileOp::Kind::Truncate;
    op.file = fileIdentity(fd_);
    op.offset = size;
    reportFileOp(op);
  }
  return true;
}

std::optional<std::size_t> Handle::readAt(char* buf, std::size_t n, std::int64_t offset) const {
  ssize_t got = retryOnInterrupt([&] { return ::pread(fd_, buf, n, static_cast<off_t>(offset)); });
  if (got < 0) return std::nullopt;
  return static_cast<std::size_t>(got);
}

void Handle::startWriteback(std::int64_t offset, std::int64_t length) const {
  if (fd_ >= 0 && length > 0) ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
}

void Handle::waitWriteback(std::int64_t offset, std::int64_t length) const {
  constexpr unsigned kWriteAndWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (fd_ < 0 || length <= 0) return;
  (void)retryOnInterrupt([&] { return ::sync_file_range(fd_, offset, length, kWriteAndWait); });
}

void Handle::dropCached(std::int64_t offset, std::int64_t length) const {
  if (fd_ >= 0 && length > 0) (void)::posix_fadvise(fd_, offset, length, POSIX_FADV_DONTNEED);
}

bool Folder::isFree(const std::string& name) const {
  struct stat st {};
  return ::fstatat(h_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool Folder::countsNamesInBytes() const { return true; }

std::optional<std::int64_t> Folder::regularSize(const std::string& name) const {
  struct stat st {};
  if (::fstatat(h_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

Handle Folder::openForWrite(const std::string& name, bool create, bool truncate, unsigned mode) const {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it changes nothing for a regular file.
  int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  if (truncate) flags |= O_TRUNC;
  Handle f(retryOpenat(h_.fd(), name.c_str(), flags, static_cast<mode_t>(mode)));
  if (!f) return f;
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return Handle();
  }
  ::fcntl(f.fd(), F_SETFL, ::fcntl(f.fd(), F_GETFL) & ~O_NONBLOCK);
  if (create) reportEntry(FileOp::Kind::Create, h_.fd(), name, {}, f.fd());
  if (truncate && fileOpsObserved()) {
    FileOp op;
    op.kind = FileOp::Kind::Truncate;
    op.file = fileIdentity(f.fd());
    reportFileOp(op);
  }
  return f;
}

Handle Folder::openForRead(const std::string& name) const {
  Handle f(retryOpenat(h_.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (f && (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode))) {
    errno = EINVAL;
    return Handle();
  }
  return f;
}

bool Folder::syncFile(const std::string& name) const {
  Handle f(retryOpenat(h_.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!f || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return f.sync();
}

MoveResult Folder::moveNoReplace(const std::string& from, const std::string& to) const {
  int dfd = h_.fd();
  if (::renameat2(dfd, from.c_str(), dfd, to.c_str(), RENAME_NOREPLACE) == 0) {
    reportEntry(FileOp::Kind::Rename, dfd, from, to);
    return MoveResult::Moved;
  }
  int err = errno;
  if (err == EEXIST) return MoveResult::TargetExists;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return MoveResult::Failed;
  // The file system cannot rename without replacing: a hard link fails on a taken name too.
  if (::linkat(dfd, from.c_str(), dfd, to.c_str(), 0) != 0) {
    err = errno;
    if (err == EEXIST) return MoveResult::TargetExists;
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) return MoveResult::Unsupported;
    return MoveResult::Failed;
  }
  ::unlinkat(dfd, from.c_str(), 0);
  // To whoever replays it, a link and an unlink in one folder are the rename they stand for.
  reportEntry(FileOp::Kind::Rename, dfd, from, to);
  return MoveResult::Moved;
}

bool Folder::rename(const std::string& from, const std::string& to) const {
  if (::renameat(h_.fd(), from.c_str(), h_.fd(), to.c_str()) != 0) return false;
  reportEntry(FileOp::Kind::Rename, h_.fd(), from, to);
  return true;
}

bool Folder::remove(const std::string& name) const {
  if (::unlinkat(h_.fd(), name.c_str(), 0) != 0) return false;
  reportEntry(FileOp::Kind::Remove, h_.fd(), name);
  return true;
}

std::string Folder::identity() const { return fileIdentity(h_.fd()); }

bool Folder::touch(const std::string& name) const {
  return ::utimensat(h_.fd(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

// Linux keeps no mark of where a file came from.
bool Folder::markFromNetwork(const std::string&, const MarkWriter&) const { return true; }

bool Folder::sync() const {
  // A descriptor opened with O_PATH cannot be flushed; the folder is opened once more to read.
  Handle readable(retryOpenat(h_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return readable.sync();
}

bool Folder::removeFolder(const std::string& name) const {
  if (::unlinkat(h_.fd(), name.c_str(), AT_REMOVEDIR) != 0) return false;
  reportEntry(FileOp::Kind::Remove, h_.fd(), name);
  return true;
}

void allowOneCallOpen(bool allowed) { oneCallAllowed = allowed; }

StatusOr<Folder> openBelow(const std::string& base, std::string_view rel, MadeFolders* made) {
  auto failed = [](int err) { return Status::failure(errorText(err)); };
  std::vector<std::string> names;
  if (!splitBelowNames(rel, names) || base.find('\0') != std::string::npos) return failed(EINVAL);
  Handle cur(retryOpenat(AT_FDCWD, base.c_str(), kFolderFlags));
  if (!cur) return failed(errno);
  if (names.empty()) return FolderMaker::make(std::move(cur));
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += '/';
    joined += n;
  }
  if (auto one = openInOneCall(cur.fd(), joined)) {
    if (one->first) return FolderMaker::make(std::move(one->first));
    // A missing folder is made by the walk below; every other failure is final.
    if (one->second != ENOENT || !made) return failed(one->second);
  }
  MadeFolders madeHere;
  auto failHere = [&](int err) {
    madeHere.remove();
    return failed(err);
  };
  for (const auto& n : names) {
    Handle next(retryOpenat(cur.fd(), n.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next && errno == ENOENT && made) {
      bool createdHere = ::mkdirat(cur.fd(), n.c_str(), 0755) == 0;
      if (!createdHere && errno != EEXIST) return failHere(errno);
      next = Handle(retryOpenat(cur.fd(), n.c_str(), kFolderFlags | O_NOFOLLOW));
      if (createdHere && next) reportEntry(FileOp::Kind::MakeFolder, cur.fd(), n, {}, next.fd());
      if (createdHere) {
        int err = errno;
        madeHere.add(FolderMaker::make(std::move(cur)), n);
        errno = err;
      }
    }
    // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses.
    if (!next) return failHere(errno);
    cur = std::move(next);
  }
  if (made) made->take(std::move(madeHere));
  return FolderMaker::make(std::move(cur));
}

}  // namespace vq::platform
