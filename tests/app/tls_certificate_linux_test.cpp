// The program's own key and certificate are files its user alone can read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/tls_certificate.h"
#include "support/temp_dir.h"

namespace {
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}
}  // namespace

TEST(OwnCertificate, FilesAreTheUsersAlone) {
  vq::test::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  ASSERT_TRUE(vq::ownCertificate(dir.path(), {{"office"}, {"10.251.133.1"}}, now).ok());
  for (const char* name : {vq::kOwnKeyFile, vq::kOwnCertificateFile}) {
    EXPECT_EQ(modeOf(dir.path() + "/" + name), 0600u) << name;
    // As a copy by hand could leave them.
    ASSERT_EQ(::chmod((dir.path() + "/" + name).c_str(), 0644), 0);
  }
  // Made anew for a new address: the user's alone again.
  auto renewed = vq::ownCertificate(dir.path(), {{"office"}, {"10.251.133.1", "10.251.133.2"}}, now);
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  ASSERT_TRUE(renewed->made);
  for (const char* name : {vq::kOwnKeyFile, vq::kOwnCertificateFile}) {
    EXPECT_EQ(modeOf(dir.path() + "/" + name), 0600u) << name;
  }
}
