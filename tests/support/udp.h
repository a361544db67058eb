#pragma once
// Raw UDP for tests: a free port to give a listener, and a socket that sends and receives with
// a time limit.
#include <chrono>
#include <optional>
#include <string>

#include "platform/udp.h"

namespace vq::test {

// A UDP port that was free a moment ago (the system picked it for a socket now closed).
int freeUdpPort();

class TestUdp {
 public:
  // Bound at port (0: any).
  explicit TestUdp(int port = 0);
  void sendTo(int port, const std::string& payload, const std::string& ip = "127.0.0.1");
  // One datagram, or nullopt when none arrived within wait.
  std::optional<std::string> receive(std::chrono::milliseconds wait);

 private:
  std::optional<platform::UdpSocket> socket_;
};

}  // namespace vq::test
