// Files and folders by full path on Linux.
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "platform/retry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace vq::platform {

const bool kWindowsPaths = false;

namespace {

std::chrono::system_clock::time_point toTimePoint(const timespec& ts) {
  using namespace std::chrono;
  // Seconds and nanoseconds are added first and cut to the clock's tick once. Before 1970 the
  // seconds are negative while the nanoseconds still count forward: -1 s and 500000000 ns make
  // -0.5 s.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

// Reports an entry of the folder that holds path, when a test watches.
void reportEntryOf(FileOp::Kind kind, const std::string& path, const std::string& to = {}, int fileFd = -1) {
  // Leaving here spares the program the extra open and identity lookups below, which only the
  // record needs.
  if (!fileOpsObserved()) return;
  // O_PATH gives a descriptor good enough for identifying the folder without needing read
  // permission on it.
  Handle folder(retryOnInterrupt([&] { return ::open(fspath::dir(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  FileOp op;
  op.kind = kind;
  op.folder = folder ? fileIdentity(folder.fd()) : std::string();
  op.name = fspath::base(path);
  op.to = to.empty() ? std::string() : fspath::base(to);
  // Only the calls that open a file pass a descriptor; for a made folder, a rename or a removal
  // op.file stays empty.
  if (fileFd >= 0) op.file = fileIdentity(fileFd);
  reportFileOp(op);
}

}  // namespace

std::optional<FileStatus> fileStatus(const std::string& path, bool followLink) {
  struct stat st {};
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return FileStatus{kindOf(st.st_mode), static_cast<std::int64_t>(st.st_size), toTimePoint(st.st_mtim)};
}

bool makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return false;
  reportEntryOf(FileOp::Kind::MakeFolder, path);
  return true;
}

bool removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return false;
  reportEntryOf(FileOp::Kind::Remove, path);
  return true;
}

bool setFileTimes(const std::string& path, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  constexpr long long kNanosPerSecond = 1000000000;
  long long secs = ns / kNanosPerSecond, rest = ns % kNanosPerSecond;
  // Division rounds toward zero, but tv_nsec must lie in 0 to 999999999. For 0.25 s before 1970,
  // secs is 0 and rest -250000000; borrowing a second gives -1 and 750000000.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  timespec ts[2] = {{static_cast<time_t>(secs), static_cast<long>(rest)},
                    {static_cast<time_t>(secs), static_cast<long>(rest)}};
  return ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  Handle f(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!f) return std::nullopt;
  std::string out;
  constexpr std::size_t kReadBlock = 64 * 1024;  // a settings or history file is read in one or a few
  char buf[kReadBlock];
  for (;;) {
    ssize_t n = retryOnInterrupt([&] { return ::read(f.fd(), buf, sizeof buf); });
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0) {
      // What was read so far is dropped, so a partial file never passes for a whole one. An empty
      // file ends in the branch below and gives an empty string, not nullopt.
      return std::nullopt;
    } else {
      return out;
    }
  }
}

Handle createFile(const std::string& path) {
  Handle f(retryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }));
  if (f) reportEntryOf(FileOp::Kind::Create, path, {}, f.fd());
  return f;
}

Handle openForUpdate(const std::string& path) {
  // Without O_TRUNC the old bytes stay, so a shorter write leaves the old tail behind it.
  Handle f(retryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); }));
  if (f) reportEntryOf(FileOp::Kind::Create, path, {}, f.fd());
  return f;
}

StatusOr<FileLock> lockFile(const std::string& path) {
  // Reads errno when called, so it must run before any other call can change it.
  auto failed = [&] { return Status::failure("lock " + path + ": " + errorText(errno)); };
  Handle file(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }));
  if (!file) return failed();
  // The lock belongs to this one opening of the file, so moving the handle keeps it, and a second
  // lockFile on the same path finds it held even within this process. LOCK_NB makes a held lock
  // fail at once instead of waiting.
  if (retryOnInterrupt([&] { return ::flock(file.fd(), LOCK_EX | LOCK_NB); }) == 0) return FileLock{std::move(file)};
  // Held elsewhere is an answer, not a failure: the result is ok but its handle is empty, so
  // callers must ask held().
  if (errno == EWOULDBLOCK) return FileLock{Handle()};
  return failed();
}

bool replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The record carries the folder of from and only the last element of to, which suits a rename
  // within one folder, as writeFileAtomically does.
  reportEntryOf(FileOp::Kind::Rename, from, to);
  return true;
}

void syncFolder(const std::string& folder) {
  // rename() may return before the new entry is on the disk, so this belongs after replaceFile,
  // not before it.
  Handle d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) (void)d.sync();
}

}  // namespace vq::platform
