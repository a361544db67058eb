#pragma once
// A small tmpfs of its own, for tests that need a file system that fills up: a full disk, or
// one that runs out of inodes part-way through making folders. Mounting needs root and a
// mount namespace of the test's own, so that nothing is seen outside the test process.
#include <string>

namespace vq::test {

// Moves this thread, and every thread it starts afterwards, into a mount namespace of its
// own whose mounts do not propagate back. Call it before the test starts a server: threads
// started earlier stay in the old namespace and would not see a later mount. false, with the
// reason, when the system does not allow it (not root, no CAP_SYS_ADMIN). A second call on
// the same thread does nothing.
bool ownMountNamespace(std::string& why);

// A tmpfs mounted on a fresh temporary folder, unmounted and removed at the end of its scope.
class Tmpfs {
 public:
  // size as mount(8) takes it ("1m"); inodes 0 leaves the default count.
  explicit Tmpfs(const std::string& size, int inodes = 0);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why mounting failed; empty when mounted.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a filler file until the file system refuses more bytes: a full disk.
  void fill();
  // Removes the filler, so there is room again.
  void unfill();

 private:
  std::string path_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace vq::test

// Skips the current test when no tmpfs can be mounted here.
#define VQ_REQUIRE_TMPFS(fs)                                           \
  do {                                                                 \
    if (!(fs).mounted()) GTEST_SKIP() << "no tmpfs: " << (fs).error(); \
  } while (0)
