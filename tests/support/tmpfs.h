#pragma once
// A small RAM-backed file system mounted for one test, so a test can fill a disk or run out of
// file entries for real. It needs root (CI runs the suite as root inside a private namespace);
// the mount lives in a mount namespace of this process's own, so nothing of it is seen outside.
#include <cstdint>
#include <string>

namespace vq::test {

class Tmpfs {
 public:
  // size in bytes; inodes = how many files and folders it can hold (0: the default).
  explicit Tmpfs(std::uint64_t size, std::uint64_t inodes = 0);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  // False when this process may not mount (not root, no namespaces): the test skips.
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a filler file until the file system refuses more bytes.
  void fill();
  // Removes the filler so there is room again.
  void unfill();

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace vq::test

// Skips the current test when no tmpfs can be mounted here.
#define VQ_REQUIRE_TMPFS(fs)                                              \
  do {                                                                    \
    if (!(fs).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)"; \
  } while (0)
