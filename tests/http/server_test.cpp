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

// A head whose body length is not told by exactly one of Content-Length or a final "chunked" is
// refused and the connection closed: whatever follows the head (here a second request) could be
// read as a body by one hop and as a request by the next.
TEST(Server, AmbiguousFramingIsRefusedAndNothingAfterItIsAnswered) {
  EchoServer s;
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n" + smuggled;
  struct Case {
    std::string head;  // request line and headers, without the blank line
    std::string after;
    int status;
  };
  std::vector<Case> cases = {
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip", smuggled, 400},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity", smuggled, 400},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity", smuggled, 400},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip", smuggled, 400},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked", chunkedBody, 400},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked", chunkedBody, 501},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked", chunkedBody, 501},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 5", "hello" + smuggled, 400},
      {"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5", chunkedBody, 400},
      {"POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked", chunkedBody, 400},
      {"POST /read HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked", chunkedBody, 400},
      {"GET /read HTTP/1.1\r\nHost: x\r\nHost: y", smuggled, 400},
  };
  for (const auto& c : cases) {
    HttpClient cl(s.port);
    cl.sendRaw(c.head + "\r\n\r\n" + c.after);
    auto r = cl.readResponse();
    EXPECT_EQ(r.status, c.status) << c.head;
    EXPECT_EQ(r.header("Connection"), "close") << c.head;
    // The connection ends without a second reply.
    std::string rest = cl.readUntil("HTTP/1.", std::chrono::seconds(10));
    EXPECT_EQ(rest.find("HTTP/1."), std::string::npos) << c.head;
    EXPECT_TRUE(cl.waitClosed(std::chrono::seconds(5))) << c.head;
  }
  EXPECT_EQ(s.requests, 0);
  // Framing the server does understand still works on a fresh connection.
  HttpClient ok(s.port);
  ok.sendRaw("POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody);
  EXPECT_EQ(ok.readResponse().body, "POST /read q= peer-local=1 body=5:hello");
  EXPECT_EQ(ok.readResponse().body.substr(0, 14), "GET /smuggled ");
}

namespace {

ServerConfig smallBounds() {
  ServerConfig cfg;
  cfg.maxConnectionsPerAddress = 4;
  cfg.maxConnections = 8;
  return cfg;
}

// A connection whose request head has begun but not ended: busy, never to be cut for room.
std::unique_ptr<HttpClient> busyClient(int port, const std::string& from) {
  auto c = std::make_unique<HttpClient>(port, "127.0.0.1", from);
  c->sendRaw("GET /busy HTTP/1.1\r\n");
  return c;
}

// A connection that has been answered once and now waits, kept alive, for its next request.
std::unique_ptr<HttpClient> idleClient(int port, const std::string& from) {
  auto c = std::make_unique<HttpClient>(port, "127.0.0.1", from);
  EXPECT_EQ(c->get("/idle").status, 200);
  return c;
}

// The client sees its reply a moment before the server's thread records the connection as
// idle; a newcomer that arrived in between would find nothing to displace.
void waitIdle(const Server& server, std::size_t n) {
  for (int i = 0; i < 500 && server.idleConnections() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(server.idleConnections(), n);
}

void expectBusyReply(HttpClient& c) {
  c.sendRaw("GET /over HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.readResponse();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.header("Retry-After"), "1");
  EXPECT_TRUE(c.waitClosed(std::chrono::seconds(10)));
}

}  // namespace

TEST(Server, OneAddressPastItsBoundGets503WhileOthersAreServed) {
  EchoServer s(smallBounds());
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(busyClient(s.port, "127.0.0.1"));
  // No idle connection of that address to close: the newcomer is refused at once.
  HttpClient over(s.port, "127.0.0.1", "127.0.0.1");
  expectBusyReply(over);
  // Another address is still served while the first holds all it may.
  HttpClient other(s.port, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(other.get("/other").status, 200);
  // The busy connections were never cut: each finishes its request.
  for (auto& c : held) {
    c->sendRaw("Host: x\r\n\r\n");
    EXPECT_EQ(c->readResponse().body.substr(0, 9), "GET /busy");
  }
}

TEST(Server, IdleKeptAliveConnectionsMakeRoomOldestFirst) {
  EchoServer s(smallBounds());
  // Per address: the oldest idle connection of that same address goes.
  std::vector<std::unique_ptr<HttpClient>> a;
  for (int i = 0; i < 4; ++i) a.push_back(idleClient(s.port, "127.0.0.1"));
  waitIdle(*s.server, 4);
  auto busyB = busyClient(s.port, "127.0.0.2");
  HttpClient fifth(s.port, "127.0.0.1", "127.0.0.1");
  EXPECT_EQ(fifth.get("/fifth").status, 200);
  EXPECT_TRUE(a[0]->waitClosed(std::chrono::seconds(10)));
  EXPECT_EQ(a[1]->get("/still").status, 200);

  // In all: 4 from .1 and 3 idle from .3 plus the busy one from .2 fill the 8; a newcomer from .4
  // closes the oldest idle connection of any address, and the busy one stays.
  std::vector<std::unique_ptr<HttpClient>> c3;
  for (int i = 0; i < 3; ++i) c3.push_back(idleClient(s.port, "127.0.0.3"));
  waitIdle(*s.server, 7);  // a[1..3], fifth and the three of .3
  HttpClient d(s.port, "127.0.0.1", "127.0.0.4");
  EXPECT_EQ(d.get("/d").status, 200);
  EXPECT_TRUE(a[2]->waitClosed(std::chrono::seconds(10)));
  busyB->sendRaw("Host: x\r\n\r\n");
  EXPECT_EQ(busyB->readResponse().status, 200);
}

TEST(Server, TotalBoundWithNothingIdleGets503) {
  EchoServer s(smallBounds());
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(busyClient(s.port, "127.0.0.1"));
  for (int i = 0; i < 4; ++i) held.push_back(busyClient(s.port, "127.0.0.2"));
  HttpClient over(s.port, "127.0.0.1", "127.0.0.3");
  expectBusyReply(over);
  // A slot that frees takes the next newcomer.
  held.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    try {
      HttpClient again(s.port, "127.0.0.1", "127.0.0.3");
      served = again.get("/again").status == 200;
    } catch (const std::exception&) {
      // refused before the freed slot was seen; try again
    }
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}
