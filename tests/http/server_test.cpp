// The HTTP server over real loopback sockets: keep-alive, time limits, bodies, bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/front.h"
#include "http/server.h"
#include "support/eventually.h"
#include "support/http_client.h"

using namespace vq::http;
using vq::test::HttpClient;

namespace {

// A reply larger than the send and receive buffers of a loopback connection hold together.
constexpr std::size_t kBigReply = 32u << 20;

// Echoes what the handler saw; "/read" reads the whole body, "/skip" reads none of it,
// "/throw" throws, "/slowread" reads 10 bytes, "/big" answers kBigReply bytes, "/hold" waits
// until the test lets it go.
class EchoServer {
 public:
  explicit EchoServer(ServerConfig cfg = {}) : held(letGo.get_future().share()) {
    auto l = listenTCP(0);
    port = l->port();
    server = std::make_unique<Server>(
        [this](Request& req, Response& resp) {
          ++requests;
          if (req.path == "/throw") throw std::runtime_error("boom");
          if (req.path == "/big") {
            resp.write(std::string(kBigReply, 'b'));
            return;
          }
          if (req.path == "/hold") held.wait();
          std::string body;
          if (req.path == "/read") body = req.readBody(SIZE_MAX);
          if (req.path == "/slowread") body = req.readBody(10);
          resp.headers.set("Content-Type", "text/plain");
          resp.write(req.method + " " + req.path + " q=" + req.query("q") +
                     " peer-local=" + (isLocalhost(req) ? "1" : "0") + " body=" + std::to_string(body.size()) + ":" +
                     body.substr(0, 32));
        },
        cfg);
    server->start(std::move(*l));
  }
  ~EchoServer() {
    release();
    server->stop();
  }
  // Lets every "/hold" handler go on.
  void release() {
    if (!released_) letGo.set_value();
    released_ = true;
  }
  int port = 0;
  std::atomic<int> requests{0};
  std::unique_ptr<Server> server;

 private:
  std::promise<void> letGo;
  std::shared_future<void> held;
  bool released_ = false;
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
  c.sendRaw(
      "POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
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
  // Who makes room for whom, without the shorter head time of a crowded server; the busy
  // connections of these tests wait for their bodies for as long as a test takes, so they are
  // not taken for stalled (that is a test of its own).
  cfg.crowdedHeadTimeout = cfg.headTimeout;
  cfg.stalledAfter = std::chrono::hours(1);
  return cfg;
}

// A connection whose request is being served: its handler waits for a body that has not come.
// Never cut for room. The server has it in hand once its handler counted the request.
std::unique_ptr<HttpClient> busyClient(EchoServer& s, const std::string& from) {
  auto c = std::make_unique<HttpClient>(s.port, "127.0.0.1", from);
  int before = s.requests;
  c->sendRaw("POST /slowread HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n");
  for (int i = 0; i < 500 && s.requests == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(s.requests, before);
  return c;
}

// The busy request ends: its body comes and its reply follows.
void finishBusy(HttpClient& c) {
  c.sendRaw("0123456789");
  EXPECT_EQ(c.readResponse().body, "POST /slowread q= peer-local=1 body=10:0123456789");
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
  for (int i = 0; i < 4; ++i) held.push_back(busyClient(s, "127.0.0.1"));
  // No idle connection of that address to close: the newcomer is refused at once.
  HttpClient over(s.port, "127.0.0.1", "127.0.0.1");
  expectBusyReply(over);
  // Another address is still served while the first holds all it may.
  HttpClient other(s.port, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(other.get("/other").status, 200);
  // The busy connections were never cut: each finishes its request.
  for (auto& c : held) finishBusy(*c);
}

TEST(Server, IdleKeptAliveConnectionsMakeRoomOldestFirst) {
  EchoServer s(smallBounds());
  // Per address: the oldest idle connection of that same address goes.
  std::vector<std::unique_ptr<HttpClient>> a;
  for (int i = 0; i < 4; ++i) a.push_back(idleClient(s.port, "127.0.0.1"));
  waitIdle(*s.server, 4);
  auto busyB = busyClient(s, "127.0.0.2");
  HttpClient fifth(s.port, "127.0.0.1", "127.0.0.1");
  EXPECT_EQ(fifth.get("/fifth").status, 200);
  EXPECT_TRUE(a[0]->waitClosed(std::chrono::seconds(10)));
  EXPECT_EQ(a[1]->get("/still").status, 200);

  // In all: 4 from .1 and 3 idle from .3 plus the busy one from .2 fill the 8; a newcomer from .4
  // closes the oldest idle connection of the address holding the most, and the busy one stays.
  std::vector<std::unique_ptr<HttpClient>> c3;
  for (int i = 0; i < 3; ++i) c3.push_back(idleClient(s.port, "127.0.0.3"));
  waitIdle(*s.server, 7);  // a[1..3], fifth and the three of .3
  HttpClient d(s.port, "127.0.0.1", "127.0.0.4");
  EXPECT_EQ(d.get("/d").status, 200);
  EXPECT_TRUE(a[2]->waitClosed(std::chrono::seconds(10)));
  finishBusy(*busyB);
}

TEST(Server, TotalBoundWithNothingIdleGets503) {
  EchoServer s(smallBounds());
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(busyClient(s, "127.0.0.1"));
  for (int i = 0; i < 4; ++i) held.push_back(busyClient(s, "127.0.0.2"));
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

namespace {

// A connection that has sent nothing at all.
std::unique_ptr<HttpClient> silentClient(int port, const std::string& from) {
  return std::make_unique<HttpClient>(port, "127.0.0.1", from);
}

// Waits until the server has seen the begun head of every connection that sent one.
void waitSilent(const Server& server, std::size_t n) {
  for (int i = 0; i < 500 && server.idleConnections() != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server.idleConnections(), n);
}

// A newcomer from the address is served, and the connection that made room for it is closed. It
// stays connected, holding its place.
std::unique_ptr<HttpClient> servedInPlaceOf(EchoServer& s, const std::string& from, HttpClient& displaced) {
  auto c = std::make_unique<HttpClient>(s.port, "127.0.0.1", from);
  EXPECT_EQ(c->get("/newcomer").status, 200) << from;
  EXPECT_TRUE(displaced.waitClosed(std::chrono::seconds(10))) << from;
  return c;
}

}  // namespace

TEST(Server, ConnectionsThatSendNothingMakeRoomFromTheAddressHoldingTheMost) {
  EchoServer s(smallBounds());
  // Opened and never used, as a flood or a browser's speculative connections are.
  std::vector<std::unique_ptr<HttpClient>> a, b;
  for (int i = 0; i < 4; ++i) a.push_back(silentClient(s.port, "127.0.0.1"));
  for (int i = 0; i < 3; ++i) b.push_back(silentClient(s.port, "127.0.0.2"));
  auto busy = busyClient(s, "127.0.0.3");
  waitIdle(*s.server, 7);
  auto first = servedInPlaceOf(s, "127.0.0.4", *a[0]);
  // .1 and .2 hold 3 each now: the one opened first goes.
  auto second = servedInPlaceOf(s, "127.0.0.5", *a[1]);
  // The others were left alone and are served when they speak.
  EXPECT_EQ(b[0]->get("/b").status, 200);
  EXPECT_EQ(a[2]->get("/a").status, 200);
  finishBusy(*busy);
}

TEST(Server, StalledHeadsMakeRoomAfterSilentConnections) {
  EchoServer s(smallBounds());
  // .1 holds three heads that never end and one silent connection; .2 and .3 two busy ones each.
  std::vector<std::unique_ptr<HttpClient>> heads;
  for (int i = 0; i < 3; ++i) {
    heads.push_back(silentClient(s.port, "127.0.0.1"));
    waitSilent(*s.server, 1);
    heads.back()->sendRaw("GET /stalled HTTP/1.1\r\nX-Slow: ");
    waitSilent(*s.server, 0);  // each head seen begun before the next connection opens
  }
  auto quiet = silentClient(s.port, "127.0.0.1");
  waitSilent(*s.server, 1);
  std::vector<std::unique_ptr<HttpClient>> busy;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) busy.push_back(busyClient(s, from));
  // The silent one goes first, then the heads in the order they began.
  auto n1 = servedInPlaceOf(s, "127.0.0.4", *quiet);
  auto n2 = servedInPlaceOf(s, "127.0.0.5", *heads[0]);
  auto n3 = servedInPlaceOf(s, "127.0.0.6", *heads[1]);
  // Only .2 and .3 still hold two, and both are busy: the next newcomer is refused.
  HttpClient over(s.port, "127.0.0.1", "127.0.0.7");
  expectBusyReply(over);
  for (auto& c : busy) finishBusy(*c);
  EXPECT_EQ(s.requests, 7);  // the four busy ones and the three newcomers; no stalled head ran
}

TEST(Server, CrowdedServerGivesAHeadLessTime) {
  ServerConfig cfg = smallBounds();
  cfg.headTimeout = std::chrono::seconds(60);
  cfg.crowdedHeadTimeout = std::chrono::milliseconds(300);
  EchoServer s(cfg);
  // 3 of 8 places taken: not crowded, a stalled head has the whole minute.
  std::vector<std::unique_ptr<HttpClient>> busy;
  for (int i = 0; i < 2; ++i) busy.push_back(busyClient(s, "127.0.0.2"));
  HttpClient calm(s.port, "127.0.0.1", "127.0.0.3");
  waitSilent(*s.server, 1);
  calm.sendRaw("GET /calm HTTP/1.1\r\n");
  waitSilent(*s.server, 0);  // its head's time was chosen before the next one came
  // The fourth makes it crowded: a head begun now has 300 ms, not 60 s.
  HttpClient crowded(s.port, "127.0.0.1", "127.0.0.4");
  crowded.sendRaw("GET /crowded HTTP/1.1\r\n");
  EXPECT_TRUE(crowded.waitClosed(std::chrono::seconds(10)));
  // A connection opened while crowded that sends nothing at all has the same time.
  HttpClient mute(s.port, "127.0.0.1", "127.0.0.5");
  EXPECT_TRUE(mute.waitClosed(std::chrono::seconds(10)));
  // The head begun before the crowd keeps the time it was given, and ends normally.
  calm.sendRaw("Host: x\r\n\r\n");
  EXPECT_EQ(calm.readResponse().status, 200);
  for (auto& c : busy) finishBusy(*c);
}

namespace {

using namespace std::chrono_literals;

// A connection of the test's own to the server, from a loopback address.
vq::platform::Socket rawClient(int port, const std::string& from = "") {
  auto c = vq::platform::connectTCP("127.0.0.1", port, from);
  if (!c) throw std::runtime_error("connect failed");
  return std::move(*c);
}

// Reads until the stream ends, or until total bytes have come; pauses between reads of at most
// 1 MiB slow the reader down.
std::string readFrom(const vq::platform::Socket& s, std::size_t total, std::chrono::milliseconds pause = 0ms) {
  std::string got;
  std::vector<char> buf(1 << 20);
  while (got.size() < total) {
    auto r = s.receive(buf.data(), std::min(buf.size(), total - got.size()));
    if (r.status != vq::platform::IoStatus::Ok) break;
    got.append(buf.data(), r.bytes);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return got;
}

// The head of a reply to GET /big on a fresh connection, as it starts the bytes.
const std::string kBigHead = "HTTP/1.1 200 OK\r\n";

}  // namespace

// A reply whose client takes no byte for the stall limit is given up and the connection closed;
// a client that reads slowly but steadily gets the whole reply, and its connection goes on.
TEST(Server, AReplyNobodyReadsIsGivenUpAndASlowOneThatMovesIsNot) {
  ServerConfig cfg;
  cfg.replyStallTimeout = 300ms;
  EchoServer s(cfg);
  {
    auto c = rawClient(s.port);
    ASSERT_TRUE(c.sendAll("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(vq::test::eventually(10s, [&] { return s.requests == 1; }));
    // The client reads nothing: the server gives up and lets the connection go.
    ASSERT_TRUE(vq::test::eventually(30s, [&] { return s.server->openConnections() == 0; }));
    std::string got = readFrom(c, SIZE_MAX);
    EXPECT_EQ(got.rfind(kBigHead, 0), 0u);
    EXPECT_LT(got.size(), kBigReply) << "the reply was cut, and the stream ended";
  }
  {
    auto c = rawClient(s.port);
    ASSERT_TRUE(c.sendAll("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      std::string more = readFrom(c, 1);
      ASSERT_EQ(more.size(), 1u);
      got += more;
    }
    // 1 MiB every 20 ms: the server waits for room again and again, never for long.
    std::string body = readFrom(c, kBigReply, 20ms);
    EXPECT_EQ(body.size(), kBigReply);
    EXPECT_EQ(body.find_first_not_of('b'), std::string::npos);
    ASSERT_TRUE(c.sendAll("GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(readFrom(c, SIZE_MAX).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "the connection went on";
  }
}

// When places run out, connections being served that have stalled make room: a body that stopped
// coming and a reply nobody reads, the one stalled longer first. A body that comes slowly but
// steadily and a handler at work are never cut; they finish normally.
TEST(Server, ServedConnectionsThatStallMakeRoomAndOnesThatMoveOrWorkDoNot) {
  ServerConfig cfg = smallBounds();
  cfg.maxConnections = 6;
  cfg.stalledAfter = 500ms;
  EchoServer s(cfg);
  // .1: a body that stopped, a reply nobody reads, a body that trickles in.
  auto bodyStopped = busyClient(s, "127.0.0.1");
  auto replyUnread = rawClient(s.port, "127.0.0.1");
  int before = s.requests;
  ASSERT_TRUE(replyUnread.sendAll("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(vq::test::eventually(10s, [&] { return s.requests > before; }));
  HttpClient trickling(s.port, "127.0.0.1", "127.0.0.1");
  const std::string trickled(2000, 't');
  std::atomic<bool> stopTrickling{false};
  std::size_t sent = 0;
  trickling.sendRaw("POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(trickled.size()) +
                    "\r\n\r\n");
  std::thread trickler([&] {
    for (; sent < trickled.size() - 1 && !stopTrickling; ++sent) {
      trickling.sendRaw(trickled.substr(sent, 1));
      std::this_thread::sleep_for(10ms);
    }
  });
  // .2: three handlers at work.
  std::vector<std::unique_ptr<HttpClient>> working;
  std::vector<std::thread> waiting;
  std::vector<int> workedStatus(3);
  for (int i = 0; i < 3; ++i) {
    working.push_back(std::make_unique<HttpClient>(s.port, "127.0.0.1", "127.0.0.2"));
    before = s.requests;
    working.back()->sendRaw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(vq::test::eventually(10s, [&] { return s.requests > before; }));
  }
  ASSERT_EQ(s.server->openConnections(), 6u);

  // A newcomer gets in once a stalled one has waited long enough; till then it is refused.
  auto servedOnceStalled = [&](const std::string& from) {
    std::unique_ptr<HttpClient> in;
    EXPECT_TRUE(vq::test::eventually(20s, [&] {
      auto c = std::make_unique<HttpClient>(s.port, "127.0.0.1", from);
      if (c->get("/newcomer").status != 200) return false;
      in = std::move(c);
      return true;
    })) << from;
    return in;
  };
  auto n1 = servedOnceStalled("127.0.0.3");
  EXPECT_TRUE(bodyStopped->waitClosed(10s)) << "stalled first";
  auto n2 = servedOnceStalled("127.0.0.4");
  std::string cut = readFrom(replyUnread, SIZE_MAX);
  EXPECT_EQ(cut.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_LT(cut.size(), kBigReply) << "the unread reply was cut";
  // .1 holds only the trickling body now, .2 its working handlers: nobody gives way.
  HttpClient over(s.port, "127.0.0.1", "127.0.0.5");
  expectBusyReply(over);

  stopTrickling = true;
  trickler.join();
  trickling.sendRaw(trickled.substr(sent));
  EXPECT_EQ(trickling.readResponse().body, "POST /read q= peer-local=1 body=2000:" + trickled.substr(0, 32));
  s.release();
  for (auto& c : working) EXPECT_EQ(c->readResponse().status, 200);
}
