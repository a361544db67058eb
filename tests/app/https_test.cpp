// A program with encrypted connections on: what plain and encrypted requests from this PC and
// from other devices get, what the page is told, and a sender going through the whole upload
// protocol over TLS.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/fspath.h"
#include "support/http_client.h"
#include "support/json_reply.h"
#include "support/test_app.h"
#include "support/tls_certs.h"
#include "support/upload_client.h"

using vq::test::HttpClient;
using vq::test::parsed;
using vq::test::TestApp;

namespace {

// Certificate and fingerprint come from the same testCertificate(), so tests can compare what the
// program reports with what it was given. autoAccept is for tests that upload, where nobody is
// there to approve.
vq::test::TestAppOptions withHttps(bool autoAccept = false) {
  vq::test::TestAppOptions o;
  o.autoAccept = autoAccept;
  o.tls = vq::test::testCertificate().context;
  o.tlsFingerprint = vq::test::testCertificate().fingerprint;
  return o;
}

vq::test::TlsClientOptions trusting() {
  vq::test::TlsClientOptions o;
  o.caPem = vq::test::testCertificate().certPem;
  o.expectName = "127.0.0.1";
  return o;
}

// A device of the LAN, and this PC itself.
constexpr const char* kDevice = "192.168.1.20:50000";
// In the cases below only the address part tells this PC from a device; the port is the same for
// both.
constexpr const char* kThisPC = "127.0.0.1:50000";

}  // namespace

// The table goes through callFront, which takes the peer address as an argument, so a LAN device
// can be played without having one. The real sockets at the end can only stand for this PC.
TEST(Https, PlainRequestsFromOtherDevicesGoToHttpsOrAreRefused) {
  TestApp t(withHttps());
  const std::string host = "192.168.1.10:8765";
  struct Case {
    const char* what;
    bool encrypted;
    const char* peer;
    const char* method;
    const char* target;
    int status;
    const char* location;  // expected Location (redirects), or a piece of the body
  };
  // Plain GETs from a device for things a browser opens are redirected, while its API calls are
  // refused with 403. The preflight still gets 204.
  const Case cases[] = {
      {"the page, plain from a device", false, kDevice, "GET", "/", 307, "/"},
      {"a page file with a query, plain", false, kDevice, "GET", "/icon.svg?v=2", 307, "/icon.svg?v=2"},
      {"a download, plain", false, kDevice, "GET", "/offer/0", 307, "/offer/0"},
      {"the API, plain from a device", false, kDevice, "GET", "/api/info", 403, "encrypted connections only"},
      {"an upload, plain from a device", false, kDevice, "POST", "/api/upload/start", 403,
       "encrypted connections only"},
      {"a preflight, plain from a device", false, kDevice, "OPTIONS", "/api/upload/start", 204, ""},
      {"the API, plain from this PC", false, kThisPC, "GET", "/api/info", 200, "\"encrypted\":false"},
      {"the page, plain from this PC", false, kThisPC, "GET", "/", 200, "<!doctype html>"},
      {"the page over TLS from a device", true, kDevice, "GET", "/", 200, "<!doctype html>"},
      {"the API over TLS from a device", true, kDevice, "GET", "/api/info", 200, "\"encrypted\":true"},
  };
  for (const Case& c : cases) {
    auto r = vq::test::callFront(t.app(), c.method, c.target, "", c.peer, {{"Host", host}}, c.encrypted);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.substr(0, 200);
    if (c.status == 307) {
      EXPECT_EQ(r.headers.get("Location").value_or(""), "https://" + host + c.location) << c.what;
      EXPECT_EQ(r.headers.get("Cache-Control").value_or(""), "no-store") << c.what;
    } else {
      // The preflight's empty piece is found in any body, so that case checks only the status and
      // the header below.
      EXPECT_NE(r.body.find(c.location), std::string::npos) << c.what << ": " << r.body.substr(0, 200);
    }
    // Checked on redirects and refusals too: without this header a browser hides the reply from a
    // script of another origin.
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin").value_or(""), "*") << c.what;
  }
  // Over real sockets: this PC's plain and encrypted requests on the one port.
  HttpClient plain(t.port());
  // The fallback is the opposite of the expected value, here and below, so a missing key fails the
  // test as a wrong one does.
  EXPECT_EQ(parsed(plain.get("/api/info")).value("encrypted", true), false);
  HttpClient tls(t.port(), trusting());
  EXPECT_EQ(parsed(tls.get("/api/info")).value("encrypted", false), true);
}

TEST(Https, ARedirectNeverEchoesAHostThatIsNoHost) {
  TestApp t(withHttps());
  // A slash, a space, nothing at all and a quote: none of these may end up in a Location, so the
  // answer is 400 instead of a redirect.
  for (const char* host : {"evil.example/x", "a b", "", "x\"y"}) {
    auto r = vq::test::callFront(t.app(), "GET", "/", "", kDevice, {{"Host", host}});
    EXPECT_EQ(r.status, 400) << host;
    EXPECT_FALSE(r.headers.get("Location")) << host;
  }
}

TEST(Https, ThePageIsToldOfHttpsAndTheFingerprint) {
  TestApp t(withHttps());
  HttpClient local(t.port());
  auto info = parsed(local.get("/api/info"));
  EXPECT_EQ(info.value("https", false), true);
  // "https" tells what the program offers and "encrypted" how this very request came, so a plain
  // local request sees true and false.
  EXPECT_EQ(info.value("encrypted", true), false);
  EXPECT_EQ(info.value("fingerprint", ""), vq::test::testCertificate().fingerprint);
  auto peers = parsed(local.get("/api/peers"));
  EXPECT_EQ(peers["self"].value("https", false), true);
  EXPECT_EQ(peers["self"].value("fingerprint", ""), vq::test::testCertificate().fingerprint);

  // Without encrypted connections the replies are as they always were.
  TestApp plain;
  HttpClient c(plain.port());
  auto off = parsed(c.get("/api/info"));
  // The keys must be absent, not merely false.
  for (const char* key : {"https", "encrypted", "fingerprint"}) EXPECT_FALSE(off.contains(key)) << key;
  EXPECT_FALSE(parsed(c.get("/api/peers"))["self"].contains("https"));
  // Another device's plain requests are answered as before.
  EXPECT_EQ(vq::test::callFront(plain.app(), "GET", "/api/info", "", kDevice).status, 200);
  EXPECT_EQ(vq::test::callFront(plain.app(), "GET", "/", "", kDevice).status, 200);
}

TEST(Https, TheConsoleReportGivesHttpsAddressesAndTheFingerprint) {
  // The report prints the fingerprint as given and no certificate is read, so any text will do.
  const std::string fp(95, 'A');
  auto on =
      vq::consoleReport("OFFICE", "/r", false, std::vector<std::string>{"10.0.0.2", "192.168.1.10"}, 8765, {}, fp);
  auto off = vq::consoleReport("OFFICE", "/r", false, std::vector<std::string>{"10.0.0.2", "192.168.1.10"}, 8765, {});
  // The lines of encrypted connections follow auto-accept's; every other line is as without them.
  const std::vector<std::string> added = {
      "  Encrypted connections: ON (https; the page on this PC itself stays at http://localhost)",
      "  Certificate SHA-256 fingerprint (the browser shows the same when it is this PC's):",
      "      " + fp,
  };
  // Must end the test on a mismatch, since the lines below use fixed positions in the list.
  ASSERT_EQ(on.size(), off.size() + added.size());
  // The three added lines stand at positions 5 to 7; cutting them out leaves a list that can be
  // compared with the plain report.
  EXPECT_EQ(std::vector<std::string>(on.begin() + 5, on.begin() + 8), added);
  std::vector<std::string> rest(on.begin(), on.begin() + 5);
  rest.insert(rest.end(), on.begin() + 8, on.end());
  for (auto& l : off) {
    if (l.rfind("      http://1", 0) == 0) l.replace(0, 13, "      https://");
  }
  EXPECT_EQ(rest, off);
  // Two lines spelled out in full, so the result does not rest on the rewriting above alone.
  EXPECT_NE(std::find(on.begin(), on.end(), "      https://10.0.0.2:8765"), on.end());
  EXPECT_NE(std::find(on.begin(), on.end(), "      http://localhost:8765   (this computer)"), on.end());
}

TEST(Https, ASenderUploadsOverTls) {
  namespace up = vq::test::upload_client;
  TestApp t(withHttps(true));
  HttpClient c(t.port(), trusting());
  // 9 MiB sent in pieces of 4 MiB gives offsets 0, 4194304 and 8388608, the last piece being 1
  // MiB, so a short final chunk is covered.
  std::string data(9 << 20, '\0');
  // The bytes run 0, 131, 11 and so on, repeating every 251. A 4 MiB chunk is no multiple of 251,
  // so swapped or misplaced chunks would show in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  const std::string id = up::start(c, "over tls/big.bin", static_cast<std::int64_t>(data.size()));
  ASSERT_FALSE(id.empty());
  const std::size_t chunk = 4 << 20;
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    // substr stops at the end of data, which makes the last chunk short without extra arithmetic.
    auto r = up::chunk(c, id, static_cast<std::int64_t>(at), data.substr(at, chunk));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto done = up::finish(c, id);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(parsed(done).value("status", ""), "done") << done.body;
  // The folder in the sent name is expected to be kept below the receive folder.
  auto got = vq::fspath::readFile(t.receiveDir() + "/over tls/big.bin");
  ASSERT_TRUE(got);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 9 MiB of bytes.
  EXPECT_TRUE(*got == data) << got->size();
}
