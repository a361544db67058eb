/*
 * Builds the files, their list and the running app before each test, so a test only has to request
 * a URL and compare bytes or headers. The constructor writes the files, stamps them, and then
 * starts the app with an offer for each. A file's place in that list is the number in its URL.
 * Tests save what they download in a separate folder.
 */
#pragma once
// The downloads fixture: four offered files with a known modification time, served by an App
// on a real socket. Shared by the tests for every system and the Linux-only ones.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vq::test::offers {

// 2024-01-02 03:04:05 UTC, a Tuesday.
inline constexpr std::time_t kModified = 1704164645;
// The same moment as kModified in the HTTP date form; the two must change together.
inline constexpr const char* kModifiedText = "Tue, 02 Jan 2024 03:04:05 GMT";

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
inline std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A failed ASSERT_TRUE returns from this helper only; the constructor that called it carries on.
inline void setModified(const std::string& path, std::time_t t) {
  ASSERT_TRUE(vq::platform::setFileTimes(path, std::chrono::system_clock::from_time_t(t)));
}

inline std::array<std::uint8_t, 32> digest(const std::string& path) {
  return vq::platform::sha256(vq::test::readAll(path));
}

class OfferDownload : public ::testing::Test {
 protected:
  OfferDownload() {
    vq::test::writeAll(files_ / "big file.bin", randomBytes(8 * 1024 * 1024 + 123, 1));
    vq::test::writeAll(files_ / "small.txt", randomBytes(1000, 2));
    vq::test::writeAll(files_ / "README", "plain words\n");
    vq::test::writeAll(files_ / "picture", "\x89PNG\r\n\x1A\n and more");
    // Stamped after all writing, since a write would set the time to now.
    for (const char* n : {"big file.bin", "small.txt", "README", "picture"}) setModified(files_ / n, kModified);
    vq::test::TestAppOptions o;
    // The order fixes the URLs: 0 is the big file, 1 small.txt, 2 README and 3 picture.
    o.offers = {{files_ / "big file.bin", "big file.bin", 8 * 1024 * 1024 + 123},
                {files_ / "small.txt", "small.txt", 1000},
                {files_ / "README", "README", 12},
                {files_ / "picture", "picture", 20}};
    app_ = std::make_unique<vq::test::TestApp>(std::move(o));
  }

  std::string url(int index) {
    return "http://127.0.0.1:" + std::to_string(app_->port()) + "/offer/" + std::to_string(index);
  }

  // Members are destroyed in reverse order, so the app goes before the folders it serves from.
  vq::test::TempDir files_;
  vq::test::TempDir out_;
  std::unique_ptr<vq::test::TestApp> app_;
};

}  // namespace vq::test::offers
