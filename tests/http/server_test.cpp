// The HTTP server over real loopback sockets: keep-alive, time limits, bodies, bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/front.h"
#include "http/server.h"
#include "support/http_client.h"

using namespace vq::http;
using vq::test::HttpClient;

namespace {

// Echoes what the handler saw; "/read" reads the whole body, "/skip" reads none of it,
// "/throw" throws, "/slowread" reads 10 bytes.
class EchoServer {
 public:
  explicit EchoServer(ServerConfig cfg = {}) {
    auto l = listenTCP(0);
    port = l->port();
    server = std::make_unique<Server>(
        [this](Request& req, Response& resp) {
          ++requests;
          if (req.path == "/throw") throw std::runtime_error("boom");
          std::string body;
          if (req.path == "/read") body = req.readBody(SIZE_MAX);
          if (req.path == "/slowread") body = req.readBody(10);
          resp.headers.set("Content-Type", "text/plain");
          resp.write(req.method + " " + req.path + " q=" + req.query("q") + " peer-local=" +
                     (isLocalhost(req) ? "1" : "0") + " body=" + std::to_string(body.size()) + ":" +
                     body.substr(0, 32));
        },
        cfg);
    server->start(std::move(*l));
  }
  ~EchoServer() { server->stop(); }
  int port = 0;
  std::atomic<int> requests{0};
  std::unique_ptr<Server> server;
};

}  // namespace

TEST(Server, KeepAliveCarriesSeveralRequests) {
  EchoServer s;
  HttpClient c(s.port);
  for (int i = 0; i < 5; ++i) {
    auto r = c.get("/x%20y?q=" + std::to_string(i));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "GET /x y q=" + std::to_string(i) + " peer-local=1 body=0:");
  }
  auto r = c.request("POST", "/read", "hello");
  EXPECT_EQ(r.body, "POST /read q= peer-local=1 body=5:hello");
  EXPECT_EQ(s.requests, 6);
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  EchoServer s;
  HttpClient c(s.port);
  c.sendRaw("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.readResponse().body.substr(0, 6), "GET /a");
  EXPECT_EQ(c.readResponse().body.substr(0, 6), "GET /b");
}

TEST(Server, ConnectionCloseAndHttp10) {
  EchoServer s;
  {
    HttpClient c(s.port);
    auto r = c.request("GET", "/", "", {{"Connection", "close"}});
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.waitClosed(std::chrono::seconds(5)));
  }
  {
    HttpClient c(s.port);
    c.sendRaw("GET /old HTTP/1.0\r\n\r\n");
    auto r = c.readResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(c.waitClosed(std::chrono::seconds(5)));
  }
  {
    HttpClient c(s.port);
    c.sendRaw("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r = c.readResponse();
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    EXPECT_EQ(c.get("/again").status, 200);
  }
}

TEST(Server, ChunkedRequestBody) {
  EchoServer s;
  HttpClient c(s.port);
  c.sendRaw("POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_EQ(c.readResponse().body, "POST /read q= peer-local=1 body=11:hello world");
  EXPECT_EQ(c.get("/next").status, 200);
}

TEST(Server, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  EchoServer s;
  HttpClient c(s.port);
  c.sendRaw("POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer comes before the client sends any of the body.
  EXPECT_EQ(c.readUntil("\r\n\r\n", std::chrono::seconds(2)), "HTTP/1.1 100 Continue\r\n\r\n");
  c.sendRaw("abcd");
  EXPECT_EQ(c.readResponse().body, "POST /read q= peer-local=1 body=4:abcd");
  // A handler that answers without reading: no 100, and the connection closes after the reply
  // because the client may never send the body.
  c.sendRaw("POST /skip HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  auto r = c.readResponse();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
}

TEST(Server, UnreadBodyIsDrainedAndTheConnectionStaysUsable) {
  EchoServer s;
  HttpClient c(s.port);
  std::string big(3 * 1024 * 1024, 'x');
  auto r = c.request("POST", "/skip", big);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST /skip q= peer-local=1 body=0:");
  EXPECT_EQ(c.get("/after").body.substr(0, 10), "GET /after");
  // Partly read.
  r = c.request("POST", "/slowread", "0123456789abcdef");
  EXPECT_EQ(r.body, "POST /slowread q= peer-local=1 body=10:0123456789");
  EXPECT_EQ(c.get("/after2").status, 200);
}

TEST(Server, BodyBeyondTheDrainLimitGetsItsReplyThenClose) {
  ServerConfig cfg;
  cfg.drainLimit = 1024;
  EchoServer s(cfg);
  HttpClient c(s.port);
  std::string body(64 * 1024, 'y');
  auto r = c.request("POST", "/skip", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.waitClosed(std::chrono::seconds(5)));
}

TEST(Server, SlowHeadIsCutWhileOthersAreServed) {
  ServerConfig cfg;
  cfg.headTimeout = std::chrono::milliseconds(300);
  EchoServer s(cfg);
  HttpClient slow(s.port);
  slow.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n");
  HttpClient other(s.port);
  EXPECT_EQ(other.get("/fast").status, 200);
  EXPECT_TRUE(slow.waitClosed(std::chrono::seconds(5)));
  EXPECT_EQ(s.requests, 1);
}

TEST(Server, IdleKeptAliveConnectionHasNoTimeLimitButItsNextHeadDoes) {
  ServerConfig cfg;
  cfg.headTimeout = std::chrono::milliseconds(300);
  EchoServer s(cfg);
  HttpClient c(s.port);
  EXPECT_EQ(c.get("/1").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // idle longer than the head limit
  EXPECT_EQ(c.get("/2").status, 200);
  c.sendRaw("GET /3 HTTP/1.1\r\n");  // a head that never ends
  EXPECT_TRUE(c.waitClosed(std::chrono::seconds(5)));
}

TEST(Server, BadHeadsAreAnsweredAndClosed) {
  ServerConfig cfg;
  cfg.maxHeadBytes = 4096;
  EchoServer s(cfg);
  struct Case {
    std::string raw;
    int status;
  };
  std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n", 431},
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET relative HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.2\r\nHost: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    HttpClient cl(s.port);
    cl.sendRaw(c.raw);
    auto r = cl.readResponse();
    EXPECT_EQ(r.status, c.status) << c.raw.substr(0, 40);
    EXPECT_TRUE(cl.waitClosed(std::chrono::seconds(5)));
  }
  EXPECT_EQ(s.requests, 0);
  HttpClient ok(s.port);
  EXPECT_EQ(ok.get("/still").status, 200);
}

TEST(Server, HandlerThatThrowsAnswers500ForThatRequestOnly) {
  EchoServer s;
  HttpClient c(s.port);
  auto r = c.get("/throw");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(c.get("/fine").status, 200);
}

TEST(Server, AbsoluteFormTargetAndHead) {
  EchoServer s;
  HttpClient c(s.port);
  EXPECT_EQ(c.get("http://example.test/abs?q=1").body.substr(0, 16), "GET /abs q=1 pee");
  auto h = c.request("HEAD", "/h");
  EXPECT_EQ(h.status, 200);
  EXPECT_NE(h.header("Content-Length").value_or("0"), "0");
  EXPECT_EQ(h.body, "");
  EXPECT_EQ(c.get("/after-head").status, 200);
}

TEST(Server, ListenerServesIPv6LoopbackToo) {
  EchoServer s;
  try {
    HttpClient c(s.port, "::1");
    EXPECT_EQ(c.get("/v6").body, "GET /v6 q= peer-local=1 body=0:");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
}

TEST(Server, StopCutsOpenConnections) {
  auto s = std::make_unique<EchoServer>();
  HttpClient idle(s->port);
  EXPECT_EQ(idle.get("/x").status, 200);
  s.reset();  // must not hang on the idle kept-alive connection
  EXPECT_TRUE(idle.waitClosed(std::chrono::seconds(5)));
}
