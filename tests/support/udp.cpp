/*
 * Opens, sends and receives UDP datagrams for tests, turning failures to open or send into
 * exceptions so that a broken setup is not mistaken for a missing reply. Receiving first waits for
 * the socket to become readable, then takes one datagram.
 */
#include "support/udp.h"

#include <cstdio>
#include <stdexcept>

namespace vq::test {

namespace {

platform::UdpSocket openUdp(int port) {
  std::string error;
  auto s = platform::UdpSocket::open(port, error);
  if (!s) throw std::runtime_error(error);
  return std::move(*s);
}

platform::IPv4 dotted(const std::string& ip) {
  unsigned a, b, c, d;
  char rest;
  if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255) {
    throw std::runtime_error("not an IPv4 address: " + ip);
  }
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
          static_cast<std::uint8_t>(d)};
}

// Larger than any datagram the program sends; a longer one is a fault the test should see.
constexpr std::size_t kLargestDatagram = 65536;

}  // namespace

// The socket closes when this statement ends, so another program could take the port before the
// caller binds it.
int freeUdpPort() { return openUdp(0).port(); }

TestUdp::TestUdp(int port) : socket_(openUdp(port)) {}

void TestUdp::sendTo(int port, const std::string& payload, const std::string& ip) {
  if (!socket_->sendTo(dotted(ip), port, payload)) throw std::runtime_error("udp send");
}

std::optional<std::string> TestUdp::receive(std::chrono::milliseconds wait) {
  if (platform::waitReadable(socket_->native(), wait) != platform::Readiness::Readable) return std::nullopt;
  std::string buf(kLargestDatagram, '\0');
  platform::UdpSocket::Datagram got;
  if (socket_->receive(buf.data(), buf.size(), got, nullptr) != platform::UdpSocket::Received::Datagram) {
    return std::nullopt;
  }
  // A cut datagram throws, since returning its first part would look like a complete message.
  if (got.truncated) throw std::runtime_error("a datagram longer than " + std::to_string(kLargestDatagram) + " bytes");
  buf.resize(got.size);
  return buf;
}

}  // namespace vq::test
