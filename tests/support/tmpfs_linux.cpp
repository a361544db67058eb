/*
 * Mounts a small tmpfs that only threads in the test's own mount namespace can see. The
 * constructor makes the folder, enters the namespace and mounts, in that order; the first step
 * that fails leaves its reason for error(). The filler file then takes up the remaining space
 * until it is deleted.
 */
#include "support/tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vq::test {

bool ownMountNamespace(std::string& why) {
  // Once per thread: a second namespace would hide later mounts from the threads that
  // followed the first one.
  thread_local bool own = false;
  if (own) return true;
  if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  // This must follow unshare, or it would change propagation in the namespace shared with the rest
  // of the system; MS_REC covers the mounts below "/" too.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("making mounts private: ") + std::strerror(errno);
    return false;
  }
  own = true;
  return true;
}

Tmpfs::Tmpfs(const std::string& size, int inodes) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vq-tmpfs-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  // Kept before the steps that can still fail, so the destructor removes the folder in those cases
  // as well.
  path_ = tmpl;
  if (!ownMountNamespace(error_)) return;
  // Size "1m" with 20 inodes gives "size=1m,mode=0755,nr_inodes=20".
  std::string options = "size=" + size + ",mode=0755";
  if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = "mount tmpfs (" + options + "): " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

Tmpfs::~Tmpfs() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) ::rmdir(path_.c_str());
}

void Tmpfs::fill() {
  int fd = ::open((path_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::vector<char> block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last bytes of a partly used page, one by one.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void Tmpfs::unfill() { ::unlink((path_ + "/.filler").c_str()); }

}  // namespace vq::test
