#include "support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace vq::test {

namespace {

// Random names clash with an existing folder about never; a few tries cover a clash.
constexpr int kTempDirTries = 16;

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < kTempDirTries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "vq-test-%08x%08x", random(), random());
    std::error_code ec;
    auto p = base / name;
    if (std::filesystem::create_directory(p, ec)) {
      auto u8 = p.u8string();
      path_.assign(u8.begin(), u8.end());
      return;
    }
  }
  throw std::runtime_error("could not make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(utf8Path(path_), ec);
}

// Names are UTF-8; a path made from a char8_t string is never read in a code page.
std::filesystem::path utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

bool exists(const std::string& path) { return platform::fileStatus(path, false).has_value(); }

std::vector<std::string> temporaryFilesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& name : platform::listFolder(folder).value_or(std::vector<std::string>{})) {
    if (name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

std::string readAll(const std::string& path) {
  std::ifstream in(utf8Path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace vq::test
