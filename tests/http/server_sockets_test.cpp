// The server over the platform's own sockets, so that the same cases run on Linux and, cross-built,
// under Wine: a request answered on a kept-alive connection, a head that never comes closed at
// its time limit, and stop() ending an accept that waits.
#include <gtest/gtest.h>

#include <string>

#include "http/server.h"
#include "platform/socket.h"

using namespace std::chrono_literals;
using vq::platform::IoStatus;

namespace {

// Reads until the peer ends the stream, or until the text holds `until` (not empty).
std::string readReply(const vq::platform::Socket& s, const std::string& until = "") {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!until.empty() && out.find(until) != std::string::npos) return out;
    auto r = s.receive(buf, sizeof buf);
    if (r.status != IoStatus::Ok) return out;
    out.append(buf, r.bytes);
  }
}

class Served : public ::testing::Test {
 protected:
  void start(vq::http::ServerConfig cfg = {}) {
    auto l = vq::http::listenTCP(0);
    ASSERT_TRUE(l);
    port = l->port();
    server = std::make_unique<vq::http::Server>(
        [](vq::http::Request& req, vq::http::Response& resp) {
          resp.write(req.method + " " + req.path + " " + req.readBody(1024));
        },
        cfg);
    server->start(std::move(*l));
  }
  void TearDown() override {
    if (server) server->stop();
  }
  int port = 0;
  std::unique_ptr<vq::http::Server> server;
};

}  // namespace

TEST_F(Served, AnswersRequestsOnAKeptAliveConnection) {
  start();
  auto c = vq::platform::connectTCP("127.0.0.1", port);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->sendAll("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string first = readReply(*c, "GET /a ");
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  ASSERT_TRUE(c->sendAll("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
  std::string second = readReply(*c);
  EXPECT_NE(second.find("\r\n\r\nPOST /b hello"), std::string::npos) << second;
}

TEST_F(Served, ClosesAConnectionWhoseHeadDoesNotComeInTime) {
  vq::http::ServerConfig cfg;
  cfg.headTimeout = 50ms;
  start(cfg);
  auto c = vq::platform::connectTCP("127.0.0.1", port);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->sendAll("GET /late HTTP/1.1\r\n"));  // and nothing more
  EXPECT_EQ(readReply(*c), "") << "no reply, only the end of the stream";
}

TEST_F(Served, StopEndsTheWaitingAcceptAndNoLongerServes) {
  start();
  server->stop();
  server.reset();
  auto c = vq::platform::connectTCP("127.0.0.1", port);
  if (c) {  // some systems still complete a handshake on a closed port's backlog; none answers
    (void)c->sendAll("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(readReply(*c), "");
  }
}
