#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vq::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A path object for a UTF-8 path; never read in a code page.
std::filesystem::path utf8Path(const std::string& path);

// Whether anything, a dangling link too, is at path.
bool exists(const std::string& path);

std::string readAll(const std::string& path);
// The names in folder that end in ".tmp": temporary files a save left behind.
std::vector<std::string> temporaryFilesIn(const std::string& folder);
void writeAll(const std::string& path, const std::string& data);

}  // namespace vq::test
