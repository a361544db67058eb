// The server against a crowd of devices: 30 addresses of a network of the test's own (a network
// namespace whose veth link holds 10.251.60.1-32/24) each hold as many connections as they may,
// silent or stalled inside a head, and open a new one for every one that is closed. The page of
// this PC (a loopback peer) and a device that has just arrived are served all the same. Bounds
// are scaled down (64 places) so the crowd stays small; who gives way to whom is the connection
// table's test, the figures at full size are bench/load's.
// Linux-only: network namespaces and setns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "http/server.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/network_linux.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
namespace http = vq::http;
namespace platform = vq::platform;

namespace {

constexpr const char* kServerAddr = "10.251.60.1";
constexpr int kCrowd = 30;  // 10.251.60.2 to .31
constexpr const char* kNewcomer = "10.251.60.32";

using vq::test::realRoot;

bool run(const std::vector<std::string>& argv) { return vq::test::runOrFail(argv).has_value(); }

// A namespace of the test's own with the 32 addresses; removed at the end.
class Network {
 public:
  Network() : ns_("vqcrowd" + std::to_string(::getpid())) {}
  ~Network() {
    if (made_) (void)platform::runProgram({"ip", "netns", "delete", ns_});
  }
  bool build() {
    if (!run({"ip", "netns", "add", ns_})) return false;
    made_ = true;
    // A veth pair of its own (dummy links need a module the kernel may not have loaded); the
    // addresses are local, so traffic between them goes through lo.
    if (!run({"ip", "-n", ns_, "link", "set", "lo", "up"}) ||
        !run({"ip", "-n", ns_, "link", "add", "crowd0", "type", "veth", "peer", "name", "crowd1"}) ||
        !run({"ip", "-n", ns_, "link", "set", "crowd0", "up"}) ||
        !run({"ip", "-n", ns_, "link", "set", "crowd1", "up"})) {
      return false;
    }
    for (int i = 1; i <= 32; ++i) {
      if (!run({"ip", "-n", ns_, "addr", "add", "10.251.60." + std::to_string(i) + "/24", "dev", "crowd0"}))
        return false;
    }
    return true;
  }
  // The calling thread enters the namespace: the sockets it opens from then on are there.
  bool enter() const {
    int fd = ::open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }
  // Runs f on a thread inside the namespace.
  template <class F>
  void inside(F f) const {
    std::thread t([&] {
      ASSERT_TRUE(enter());
      f();
    });
    t.join();
  }

 private:
  std::string ns_;
  bool made_ = false;
};

// 30 addresses, each keeping perAddress connections open: a closed one is opened again at once.
// Heads: each sends the start of a head and never its end; otherwise it sends nothing.
class Crowd {
 public:
  Crowd(const Network& net, int port, std::size_t perAddress, bool heads)
      : thread_([this, &net, port, perAddress, heads] {
          if (!net.enter()) return;
          run(port, perAddress, heads);
        }) {}
  ~Crowd() {
    stop_ = true;
    thread_.join();
  }
  // Connections of the crowd the server refused or closed.
  std::size_t closed() const { return closed_; }

 private:
  void run(int port, std::size_t perAddress, bool heads) {
    struct Held {
      platform::Socket s;
      std::string from;
    };
    std::vector<Held> held;
    auto open = [&](const std::string& from) {
      auto s = platform::connectTCP(kServerAddr, port, from);
      if (!s) return;
      if (heads && !s->sendAll("GET /flood HTTP/1.1\r\nHost: x\r\nX-Slow: ")) return;
      held.push_back({std::move(*s), from});
    };
    for (int a = 0; a < kCrowd; ++a) {
      for (std::size_t i = 0; i < perAddress; ++i) open("10.251.60." + std::to_string(a + 2));
    }
    while (!stop_) {
      std::vector<pollfd> fds;
      for (const auto& h : held) fds.push_back({h.s.native(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), 100);
      std::vector<std::string> reopen;
      for (std::size_t i = fds.size(); i-- > 0;) {
        if (!fds[i].revents) continue;
        reopen.push_back(held[i].from);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        ++closed_;
      }
      for (const auto& from : reopen) open(from);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> closed_{0};
  std::thread thread_;
};

class CrowdedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!realRoot()) GTEST_SKIP() << "needs root to make network namespaces (CI runs as root)";
    ASSERT_TRUE(net.build());
    http::ServerConfig cfg;
    cfg.maxConnectionsPerAddress = 8;
    cfg.maxConnections = 64;
    cfg.loopbackRoom = 4;
    cfg.newcomerRoom = 8;
    cfg.fewConnections = 3;
    cfg.crowdedHeadTimeout = 500ms;
    std::optional<http::Listener> listener;
    net.inside([&] { listener = http::listenTCP(0); });
    ASSERT_TRUE(listener);
    port = listener->port();
    server = std::make_unique<http::Server>(
        [this](http::Request&, http::Response& resp) {
          ++requests;
          resp.headers.set("Content-Type", "text/plain");
          resp.write("ok");
        },
        cfg);
    server->start(std::move(*listener));
  }
  void TearDown() override {
    if (server) server->stop();
  }

  // The status of one GET on a new connection from the address (the server's own for loopback).
  int answer(const std::string& from) {
    int status = 0;
    net.inside([&] {
      try {
        vq::test::HttpClient c(port, from == "127.0.0.1" ? "127.0.0.1" : kServerAddr, from);
        status = c.get("/page").status;
      } catch (const std::exception& e) {
        ADD_FAILURE() << from << ": " << e.what();
      }
    });
    return status;
  }

  // Ten times while the crowd holds on: this PC's page and a new device are answered.
  void expectServedThroughout(const Crowd& crowd) {
    // The crowd's 240 connections fill the 64 places: the rest are refused and come back.
    ASSERT_TRUE(vq::test::eventually(20s, [&] { return crowd.closed() > 240u - 64u; }));
    for (int round = 0; round < 10; ++round) {
      EXPECT_EQ(answer("127.0.0.1"), 200) << "this PC, round " << round;
      EXPECT_EQ(answer(kNewcomer), 200) << "new device, round " << round;
    }
  }

  Network net;
  int port = 0;
  std::atomic<int> requests{0};
  std::unique_ptr<http::Server> server;
};

}  // namespace

TEST_F(CrowdedServer, ConnectionsThatSendNothingCannotLockThePageOut) {
  Crowd crowd(net, port, 8, false);
  expectServedThroughout(crowd);
  EXPECT_EQ(requests, 20);
}

TEST_F(CrowdedServer, StalledHeadsCannotLockThePageOut) {
  Crowd crowd(net, port, 8, true);
  expectServedThroughout(crowd);
  EXPECT_EQ(requests, 20);
}
