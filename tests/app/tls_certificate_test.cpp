// This PC's own certificate (its names, its renewal, its files) and a certificate the user brings.
#include "app/tls_certificate.h"

#include <gtest/gtest.h>

#include "platform/fspath.h"
#include "support/temp_dir.h"
#include "support/tls_certs.h"

using vq::CertificateNames;
using vq::ownCertificate;
using vq::ownCertificateNames;
using vq::platform::CertificateInfo;

namespace {

using Clock = std::chrono::system_clock;
using Strings = std::vector<std::string>;

}  // namespace

TEST(OwnCertificate, NamesAreTheAddressesTheHostNameAndHostLocal) {
  struct Case {
    const char* what;
    std::string host;
    std::optional<Strings> ips;
    Strings dns, ipNames;
  };
  const Case cases[] = {
      {"a plain host name",
       "OFFICE",
       Strings{"10.0.0.2", "192.168.1.10"},
       {"office", "office.local"},
       {"10.0.0.2", "192.168.1.10"}},
      {"a host name with a domain",
       "pc7.corp.example",
       Strings{"10.0.0.2"},
       {"pc7.corp.example", "pc7.local"},
       {"10.0.0.2"}},
      {"an address listed twice", "a", Strings{"10.0.0.2", "10.0.0.2"}, {"a", "a.local"}, {"10.0.0.2"}},
      {"no address", "a", std::nullopt, {"a", "a.local"}, {}},
      {"a name that is no DNS name", "Rina's PC", Strings{"10.0.0.2"}, {}, {"10.0.0.2"}},
      {"a name with a label ending in a hyphen", "pc-.lan", Strings{}, {}, {}},
      {"no name", "", Strings{"10.0.0.2"}, {}, {"10.0.0.2"}},
  };
  for (const Case& c : cases) {
    CertificateNames n = ownCertificateNames(c.host, c.ips);
    EXPECT_EQ(n.dns, c.dns) << c.what;
    EXPECT_EQ(n.ips, c.ipNames) << c.what;
  }
}

TEST(OwnCertificate, ServesWhileItNamesEveryAddressAndHasTimeLeft) {
  const auto now = Clock::now();
  CertificateInfo good;
  good.keyType = "EC P-256";
  good.dnsNames = {"office", "office.local"};
  good.ipNames = {"10.0.0.2", "192.168.1.10"};
  good.notBefore = now - std::chrono::hours(1);
  good.notAfter = now + std::chrono::hours(24 * 200);
  const CertificateNames want{{"office", "office.local"}, {"10.0.0.2", "192.168.1.10"}};
  struct Case {
    const char* what;
    CertificateInfo info;
    CertificateNames want;
    bool serves;
  };
  auto with = [&](auto change) {
    CertificateInfo i = good;
    change(i);
    return i;
  };
  const Case cases[] = {
      {"as made", good, want, true},
      {"an address it has, fewer wanted", good, {{"office"}, {"10.0.0.2"}}, true},
      {"a new address", good, {want.dns, {"10.0.0.2", "192.168.1.10", "10.0.0.9"}}, false},
      {"a new host name", good, {{"lab", "lab.local"}, want.ips}, false},
      {"less than the renewal time left",
       with([&](CertificateInfo& i) { i.notAfter = now + std::chrono::hours(24 * 29); }), want, false},
      {"not valid yet", with([&](CertificateInfo& i) { i.notBefore = now + std::chrono::hours(2); }), want, false},
      {"another kind of key", with([](CertificateInfo& i) { i.keyType = "RSA 2048"; }), want, false},
  };
  for (const Case& c : cases) EXPECT_EQ(vq::ownCertificateServes(c.info, c.want, now), c.serves) << c.what;
}

TEST(OwnCertificate, MadeOnceKeptAndMadeAnewForANewAddress) {
  vq::test::TempDir dir;
  const std::string folder = dir.path() + "/cfg/Velquora";
  const CertificateNames names{{"office", "office.local"}, {"10.251.133.1"}};
  auto first = ownCertificate(folder, names, Clock::now());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->made);
  EXPECT_EQ(first->info.ipNames, Strings{"10.251.133.1"});
  EXPECT_EQ(first->info.dnsNames, (Strings{"office", "office.local"}));
  EXPECT_EQ(first->info.keyType, "EC P-256");
  const auto validFor = first->info.notAfter - first->info.notBefore;
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(validFor),
            vq::kOwnCertificateValidity + std::chrono::hours(1));
  const auto certText = vq::fspath::readFile(folder + "/" + vq::kOwnCertificateFile);
  const auto keyText = vq::fspath::readFile(folder + "/" + vq::kOwnKeyFile);
  ASSERT_TRUE(certText && keyText);
  EXPECT_EQ(keyText->rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  auto again = ownCertificate(folder, names, Clock::now());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->made);
  EXPECT_EQ(again->info.fingerprint, first->info.fingerprint);
  EXPECT_EQ(vq::fspath::readFile(folder + "/" + vq::kOwnKeyFile), keyText);

  const CertificateNames moved{names.dns, {"10.251.133.1", "10.251.134.7"}};
  auto renewed = ownCertificate(folder, moved, Clock::now());
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_TRUE(renewed->made);
  EXPECT_NE(renewed->info.fingerprint, first->info.fingerprint);
  EXPECT_EQ(renewed->info.ipNames, moved.ips);
  EXPECT_NE(vq::fspath::readFile(folder + "/" + vq::kOwnKeyFile), keyText);

  // A year on, the certificate is made anew before it runs out.
  auto later = ownCertificate(folder, moved, Clock::now() + std::chrono::hours(24 * 370));
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(later->made);
}

TEST(OwnCertificate, DamagedFilesAreReplaced) {
  vq::test::TempDir dir;
  const CertificateNames names{{"office"}, {"10.251.133.1"}};
  auto first = ownCertificate(dir.path(), names, Clock::now());
  ASSERT_TRUE(first.ok());
  // A key that is not the certificate's, as a half-finished copy by hand could leave.
  ASSERT_TRUE(
      vq::fspath::writeFileAtomically(dir.path() + "/" + vq::kOwnKeyFile, vq::test::testCertificate().keyPem).ok());
  auto replaced = ownCertificate(dir.path(), names, Clock::now());
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_TRUE(replaced->made);
  ASSERT_TRUE(vq::fspath::writeFileAtomically(dir.path() + "/" + vq::kOwnCertificateFile, "garbage").ok());
  auto again = ownCertificate(dir.path(), names, Clock::now());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->made);
}

TEST(UserCertificate, APairIsServedAndWhatIsNotOneSaysWhichFile) {
  vq::test::TempDir dir;
  const auto& good = vq::test::testCertificate();
  auto write = [&](const std::string& name, const std::string& text) {
    EXPECT_TRUE(vq::fspath::writeFileAtomically(dir.path() + "/" + name, text).ok());
    return dir.path() + "/" + name;
  };
  const std::string cert = write("cert.pem", good.certPem);
  const std::string key = write("key.pem", good.keyPem);
  auto other = vq::platform::makeSelfSignedCertificate("o", {}, {"127.0.0.1"}, std::chrono::hours(24));
  ASSERT_TRUE(other.ok());
  const std::string otherKey = write("other.key", other->keyPem);
  const std::string junk = write("junk.pem", "not a certificate");

  auto served = vq::userCertificate(cert, key);
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->info.fingerprint, good.fingerprint);
  EXPECT_FALSE(served->made);
  struct Case {
    std::string cert, key, error;
  };
  const Case cases[] = {
      {dir.path() + "/missing.pem", key, "read " + dir.path() + "/missing.pem: "},
      {cert, dir.path() + "/missing.key", "read " + dir.path() + "/missing.key: "},
      {junk, key, junk + ": no certificate in it"},
      {cert, junk, cert + " with " + junk + ": no private key in it"},
      {cert, otherKey, cert + " with " + otherKey + ": the private key is not the certificate's"},
  };
  for (const Case& c : cases) {
    auto r = vq::userCertificate(c.cert, c.key);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
}
