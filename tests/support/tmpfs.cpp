/*
 * Gives a test a tmpfs of limited size on a fresh temporary folder and can fill it until writes
 * fail. The mount is made only after the process has left the shared mount namespace, which needs
 * root. Any failed step leaves the object unmounted.
 */
#include "support/tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vq::test {
namespace {

// Once per process: a mount namespace of its own whose mounts do not travel back out.
bool privateMounts() {
  // The initialiser runs once, so a failure is remembered too and not tried again.
  static const bool ok = [] {
    if (::geteuid() != 0) return false;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return ok;
}

}  // namespace

Tmpfs::Tmpfs(std::uint64_t size, std::uint64_t inodes) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vq-tmpfs-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place.
  if (!::mkdtemp(tmpl.data())) return;
  path_ = tmpl;
  if (!privateMounts()) return;
  std::string opts = "size=" + std::to_string(size) + ",mode=0755";
  if (inodes) opts += ",nr_inodes=" + std::to_string(inodes);
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
  // Detaching works even while files are open, and it comes before the folder is removed.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

void Tmpfs::fill() {
  int fd = ::open((path_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::vector<char> block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last partial page, byte by byte.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void Tmpfs::unfill() { ::unlink((path_ + "/.filler").c_str()); }

}  // namespace vq::test
