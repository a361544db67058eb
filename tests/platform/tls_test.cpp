// Certificates as the program makes and reads them, and what a TLS server context accepts.
#include <gtest/gtest.h>

#include "base/hex.h"
#include "platform/platform.h"
#include "platform/tls.h"
#include "support/tls_certs.h"

using vq::platform::makeSelfSignedCertificate;
using vq::platform::readCertificate;
using vq::platform::TlsServerContext;

namespace {

// The DER bytes inside a PEM certificate.
std::string derOf(const std::string& pem) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto begin = pem.find('\n') + 1;
  auto end = pem.find("-----END");
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : pem.substr(begin, end - begin)) {
    auto v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// 32 pairs of upper-case hexadecimal digits joined by colons.
bool fingerprintForm(const std::string& s) {
  if (s.size() != 95) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i % 3 == 2 ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string browserFingerprint(const std::string& der) {
  auto d = vq::platform::sha256(der);
  std::string hex = vq::hexLower(d.data(), d.size()), out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out += static_cast<char>(std::toupper(hex[i]));
    out += static_cast<char>(std::toupper(hex[i + 1]));
  }
  return out;
}

}  // namespace

TEST(Certificates, MadeCertificateCarriesItsNamesKeyAndValidity) {
  auto made = makeSelfSignedCertificate("Velquora", {"office", "office.local"}, {"192.168.1.10", "10.0.0.2", "fe80::1"},
                                        std::chrono::hours(397 * 24));
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->certificatePem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(made->keyPem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  auto info = readCertificate(made->certificatePem);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->dnsNames, (std::vector<std::string>{"office", "office.local"}));
  EXPECT_EQ(info->ipNames, (std::vector<std::string>{"192.168.1.10", "10.0.0.2", "fe80:0:0:0:0:0:0:1"}));
  EXPECT_EQ(info->keyType, "EC P-256");
  EXPECT_TRUE(info->selfSigned);
  const auto now = std::chrono::system_clock::now();
  EXPECT_LE(info->notBefore, now);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(info->notAfter - info->notBefore).count(), 397 * 24 + 1);
  EXPECT_TRUE(fingerprintForm(info->fingerprint)) << info->fingerprint;
  EXPECT_EQ(info->fingerprint, browserFingerprint(derOf(made->certificatePem)));
}

TEST(Certificates, EachMadeCertificateHasAKeyOfItsOwn) {
  auto a = makeSelfSignedCertificate("x", {}, {"10.1.1.1"}, std::chrono::hours(24));
  auto b = makeSelfSignedCertificate("x", {}, {"10.1.1.1"}, std::chrono::hours(24));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->keyPem, b->keyPem);
  EXPECT_NE(readCertificate(a->certificatePem)->fingerprint, readCertificate(b->certificatePem)->fingerprint);
}

TEST(Certificates, AnAddressThatIsNoAddressIsRefused) {
  auto made = makeSelfSignedCertificate("x", {}, {"10.1.1"}, std::chrono::hours(24));
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("10.1.1"), std::string::npos) << made.error();
}

TEST(TlsContext, TakesAPairAndRefusesWhatIsNotOne) {
  const auto& good = vq::test::testCertificate();
  auto other = makeSelfSignedCertificate("other", {}, {"127.0.0.1"}, std::chrono::hours(24));
  ASSERT_TRUE(other.ok());
  struct Case {
    const char* what;
    std::string chain, key;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"the pair", good.certPem, good.keyPem, nullptr},
      {"the certificate with a chain after it", good.certPem + other->certificatePem, good.keyPem, nullptr},
      {"another certificate's key", good.certPem, other->keyPem, "the private key is not the certificate's"},
      {"no certificate", "hello", good.keyPem, "no certificate in it"},
      {"the key where the certificate goes", good.keyPem, good.keyPem, "no certificate in it"},
      {"no key", good.certPem, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "no private key in it"},
      {"a chain that is broken off", good.certPem + "-----BEGIN CERTIFICATE-----\nMIIB\n", good.keyPem,
       "a certificate of the chain is unreadable"},
  };
  for (const Case& c : cases) {
    auto ctx = TlsServerContext::create(c.chain, c.key);
    if (c.error) {
      ASSERT_FALSE(ctx.ok()) << c.what;
      EXPECT_NE(ctx.error().find(c.error), std::string::npos) << c.what << ": " << ctx.error();
    } else {
      EXPECT_TRUE(ctx.ok()) << c.what << ": " << ctx.error();
    }
  }
}
