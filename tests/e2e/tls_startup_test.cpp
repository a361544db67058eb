// The built program with encrypted connections: its own certificate made once at the first start
// and served again after, the setting in the settings file, and a certificate or key the user
// names that cannot be served ending start-up with a clear line and status 1.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/tls.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

using vq::test::Process;
using vq::test::programPath;
using vq::test::TempDir;

namespace {

constexpr auto kWait = std::chrono::seconds(20);
const std::string kLast = "  Keep this window open. Press Ctrl+C to stop.";

struct Home {
  TempDir dir;
  std::map<std::string, std::string> env() const {
    return {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir / "cfg"}, {"PATH", "/usr/bin:/bin"}};
  }
  std::string certFile() const { return dir / "cfg/Velquora/tls-certificate.pem"; }
  std::string keyFile() const { return dir / "cfg/Velquora/tls-key.pem"; }
};

// The line after the fingerprint's heading.
std::string reportedFingerprint(Process& p) {
  auto lines = p.outLines();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("  Certificate SHA-256 fingerprint", 0) == 0) return lines[i + 1].substr(6);
  }
  return "";
}

}  // namespace

TEST(StartupTls, OwnCertificateIsMadeOnceServedAgainAndItsKeyNeverShown) {
  Home h;
  std::string first;
  {
    Process p(programPath(), {"-no-open", "-https", "-port", "21700", "-discovery-port", "21799"}, h.env());
    ASSERT_TRUE(p.waitForLine(kLast, kWait)) << p.out();
    EXPECT_TRUE(p.waitForLine(
        "  Encrypted connections: ON (https; the page on this PC itself stays at http://localhost)", kWait));
    auto cert = vq::test::readAll(h.certFile());
    auto info = vq::platform::readCertificate(cert);
    ASSERT_TRUE(info.ok()) << info.error();
    first = reportedFingerprint(p);
    EXPECT_EQ(first, info->fingerprint);
    // The page's own address stays plain; the browser opened there is this PC's.
    EXPECT_TRUE(p.waitForLine("      http://localhost:21700   (this computer)", kWait));
    // Nothing of the key reaches the console.
    auto key = vq::test::readAll(h.keyFile());
    const std::string keyBody = key.substr(key.find('\n') + 1, 40);
    EXPECT_EQ(p.output().find(keyBody), std::string::npos);
    // Over TLS the program says so; over plain HTTP from this PC it answers too.
    vq::test::TlsClientOptions o;
    o.caPem = cert;
    vq::test::HttpClient tls(21700, o);
    EXPECT_NE(tls.get("/api/info").body.find("\"encrypted\":true"), std::string::npos);
    vq::test::HttpClient plain(21700);
    EXPECT_NE(plain.get("/api/info").body.find("\"encrypted\":false"), std::string::npos);
    p.kill(SIGTERM);
  }
  // Options are never saved: the next start without -https serves plain HTTP only.
  {
    Process p(programPath(), {"-no-open", "-port", "21701", "-discovery-port", "21798"}, h.env());
    ASSERT_TRUE(p.waitForLine(kLast, kWait)) << p.out();
    EXPECT_EQ(reportedFingerprint(p), "");
    p.kill(SIGTERM);
  }
  // The setting in the settings file switches them on, with the certificate made the first time.
  vq::test::writeAll(h.dir / "cfg/Velquora/config.json", R"({"name":"OFFICE","https":true})");
  {
    Process p(programPath(), {"-no-open", "-port", "21702", "-discovery-port", "21797"}, h.env());
    ASSERT_TRUE(p.waitForLine(kLast, kWait)) << p.out();
    EXPECT_EQ(reportedFingerprint(p), first);
    // A settings change keeps the setting.
    vq::test::HttpClient c(21702);
    EXPECT_EQ(c.post("/api/settings", R"({"name":"LAB"})").status, 200);
    EXPECT_NE(vq::test::readAll(h.dir / "cfg/Velquora/config.json").find("\"https\": true"), std::string::npos);
    p.kill(SIGTERM);
  }
}

TEST(StartupTls, ACertificateOrKeyThatCannotBeServedEndsStartUp) {
  Home h;
  auto a = vq::platform::makeSelfSignedCertificate("a", {}, {"127.0.0.1"}, std::chrono::hours(24));
  auto b = vq::platform::makeSelfSignedCertificate("b", {}, {"127.0.0.1"}, std::chrono::hours(24));
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string cert = h.dir / "a.pem", key = h.dir / "a.key", otherKey = h.dir / "b.key",
                    junk = h.dir / "junk.pem", missing = h.dir / "missing.pem";
  vq::test::writeAll(cert, a->certificatePem);
  vq::test::writeAll(key, a->keyPem);
  vq::test::writeAll(otherKey, b->keyPem);
  vq::test::writeAll(junk, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string line;  // the start of the one line printed
  };
  const std::string prefix = "Could not use the certificate: ";
  const Case cases[] = {
      {"a missing certificate file", {"-cert", missing, "-key", key}, prefix + "read " + missing + ": "},
      {"a missing key file", {"-cert", cert, "-key", missing}, prefix + "read " + missing + ": "},
      {"no certificate in the file", {"-cert", junk, "-key", key}, prefix + junk + ": no certificate in it"},
      {"a key that is not the certificate's",
       {"-cert", cert, "-key", otherKey},
       prefix + cert + " with " + otherKey + ": the private key is not the certificate's"},
      {"-cert alone", {"-cert", cert}, prefix + "-cert and -key name a certificate and its key together"},
      {"-key alone", {"-https", "-key", key}, prefix + "-cert and -key name a certificate and its key together"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-no-open", "-port", "21710", "-discovery-port", "21796"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process p(programPath(), args, h.env());
    EXPECT_EQ(p.waitExit(kWait), 1) << c.what;
    auto lines = p.outLines();
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << p.output();
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << c.what << ": " << lines[0];
    EXPECT_EQ(p.err(), "") << c.what;
  }
  // Nothing was made in the settings folder for a certificate that was not the program's own.
  EXPECT_FALSE(std::filesystem::exists(h.certFile()));
}
