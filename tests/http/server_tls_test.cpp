// The server with encrypted connections: TLS and plain HTTP told apart on one port by the first
// byte, TLS 1.2 and 1.3 with modern ciphers only, bodies and file regions through TLS, and the
// bounds on slow peers (the head's deadline with the handshake inside it, the send-stall limit)
// holding over TLS as they hold plain. On every system (under Wine for Windows).
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>

#include "http/serve_content.h"
#include "http/server.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/tls_certs.h"

using namespace std::chrono_literals;
using vq::test::eventually;
using vq::test::HttpClient;
using vq::test::TlsClientOptions;

namespace {

TlsClientOptions trusting() {
  TlsClientOptions o;
  o.caPem = vq::test::testCertificate().certPem;
  o.expectName = "127.0.0.1";
  return o;
}

std::string randomBytes(std::size_t n) {
  std::string s(n, '\0');
  vq::platform::randomBytes(s.data(), s.size());
  return s;
}

class TlsServed : public ::testing::Test {
 protected:
  // Echoes what a request was and how it came; "/file" serves the test's file, "/big" 64 MiB
  // from memory.
  void start(vq::http::ServerConfig cfg = {}, bool tls = true) {
    auto l = vq::http::listenTCP(0);
    ASSERT_TRUE(l);
    port = l->port();
    server = std::make_unique<vq::http::Server>(
        [this](vq::http::Request& req, vq::http::Response& resp) {
          if (req.path == "/file") {
            auto content = vq::http::openFileContent(filePath);
            ASSERT_TRUE(content);
            vq::http::serveContent(req, resp, "f.bin", *content);
            return;
          }
          if (req.path == "/big") {
            resp.write(std::string(64 << 20, 'b'));
            return;
          }
          std::string body = req.readBody(std::size_t{1} << 30);
          auto d = vq::platform::sha256(body);
          resp.write(req.method + " " + req.path + (req.encrypted ? " tls " : " plain ") + std::to_string(body.size()) +
                     " " + std::string(reinterpret_cast<const char*>(d.data()), 4));
        },
        cfg);
    if (tls) server->setTls([] { return vq::test::testCertificate().context; });
    server->start(std::move(*l));
  }
  void TearDown() override {
    if (server) server->stop();
  }
  std::string expected(const std::string& method, const std::string& path, bool tls, const std::string& body) {
    auto d = vq::platform::sha256(body);
    return method + " " + path + (tls ? " tls " : " plain ") + std::to_string(body.size()) + " " +
           std::string(reinterpret_cast<const char*>(d.data()), 4);
  }
  int port = 0;
  std::unique_ptr<vq::http::Server> server;
  vq::test::TempDir dir;
  std::string filePath = dir.path() + "/f.bin";
};

}  // namespace

TEST_F(TlsServed, TellsTlsFromPlainOnOnePortAndKeepsBothAlive) {
  start();
  HttpClient plain(port);
  HttpClient tls(port, trusting());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(plain.post("/p", "hello").body, expected("POST", "/p", false, "hello"));
    EXPECT_EQ(tls.post("/t", "hello").body, expected("POST", "/t", true, "hello"));
  }
  EXPECT_EQ(tls.negotiated().rfind("TLSv1.3 ", 0), 0u) << tls.negotiated();
}

TEST_F(TlsServed, AServerWithoutTlsAnswersAHelloAsABadRequest) {
  start({}, false);
  HttpClient raw(port);
  raw.sendRaw(vq::test::clientHelloBytes());
  std::string reply = raw.readUntil("\r\n\r\n", 10s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  EXPECT_TRUE(raw.waitClosed(10s));
}

TEST_F(TlsServed, OnlyTls12And13WithForwardSecrecyAndAeadAreAgreed) {
  start();
  struct Case {
    const char* what;
    int minVersion, maxVersion;
    const char* ciphers;
    const char* agreed;  // nullptr: refused
  };
  const Case cases[] = {
      {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, nullptr, nullptr},
      {"TLS 1.1", TLS1_VERSION, TLS1_1_VERSION, nullptr, nullptr},
      {"TLS 1.2 without forward secrecy", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384",
       nullptr},
      {"TLS 1.2 with CBC", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA", nullptr},
      {"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, nullptr, "TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2 ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305",
       "TLSv1.2 ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, nullptr, "TLSv1.3 TLS_AES_128_GCM_SHA256"},
  };
  for (const Case& c : cases) {
    TlsClientOptions o = trusting();
    o.minVersion = c.minVersion;
    o.maxVersion = c.maxVersion;
    if (c.ciphers) o.ciphers = c.ciphers;
    if (!c.agreed) {
      EXPECT_THROW(HttpClient(port, o), std::runtime_error) << c.what;
      continue;
    }
    HttpClient client(port, o);
    EXPECT_EQ(client.negotiated(), c.agreed) << c.what;
    EXPECT_EQ(client.get("/x").body, expected("GET", "/x", true, "")) << c.what;
  }
  // The refused handshakes left nothing behind.
  EXPECT_TRUE(eventually(10s, [&] { return server->openConnections() == 0; }));
}

TEST_F(TlsServed, BodiesAndFileRangesPassThroughTls) {
  start();
  const std::string file = randomBytes((5 << 20) + 17);
  ASSERT_TRUE(vq::fspath::writeFileAtomically(filePath, file).ok());
  const std::string body = randomBytes(3 << 20);
  HttpClient tls(port, trusting());
  EXPECT_EQ(tls.post("/up", body).body, expected("POST", "/up", true, body));
  auto whole = tls.get("/file");
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == file) << whole.body.size();
  auto part = tls.request("GET", "/file", "", {{"Range", "bytes=1000000-3999999"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == file.substr(1000000, 3000000)) << part.body.size();
  // The connection carries on after the file.
  EXPECT_EQ(tls.get("/after").body, expected("GET", "/after", true, ""));
}

TEST_F(TlsServed, AHandshakeThatNeverEndsIsClosedAtTheHeadDeadline) {
  vq::http::ServerConfig cfg;
  cfg.headTimeout = 300ms;
  start(cfg);
  // A hello and then silence: the server's answer goes out, the client's never comes.
  HttpClient hello(port);
  hello.sendRaw(vq::test::clientHelloBytes());
  // A connection that sends nothing at all, as plain ones are closed.
  HttpClient silent(port);
  EXPECT_TRUE(hello.waitClosed(20s));
  EXPECT_TRUE(silent.waitClosed(20s));
  EXPECT_TRUE(eventually(10s, [&] { return server->openConnections() == 0; }));
  // A client that speaks goes on being served.
  HttpClient tls(port, trusting());
  EXPECT_EQ(tls.get("/x").body, expected("GET", "/x", true, ""));
}

TEST_F(TlsServed, AReaderThatStopsReadingIsGivenUpOverTlsToo) {
  vq::http::ServerConfig cfg;
  cfg.replyStallTimeout = 300ms;
  start(cfg);
  HttpClient tls(port, trusting());
  tls.sendRaw("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(eventually(20s, [&] { return server->openConnections() == 0; }));
}
