#pragma once
// Raw UDP for tests: a free port to give a listener, and a socket that sends and receives with
// a time limit.
#include <chrono>
#include <optional>
#include <string>

namespace vq::test {

// A UDP port that was free a moment ago (the system picked it for a socket now closed).
int freeUdpPort();

class TestUdp {
 public:
  // Bound to 127.0.0.1 at port (0: any).
  explicit TestUdp(int port = 0);
  ~TestUdp();
  TestUdp(const TestUdp&) = delete;
  TestUdp& operator=(const TestUdp&) = delete;
  void sendTo(int port, const std::string& payload, const std::string& ip = "127.0.0.1");
  // One datagram, or nullopt when none arrived within wait.
  std::optional<std::string> receive(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

}  // namespace vq::test
