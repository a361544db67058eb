/*
 * Sets up the socket and runs its blocking receive loop; the system calls sit in bindBroadcast and
 * takeOne, which are defined per platform. The loop waits before each take, so a wakeup is noticed
 * between takes.
 */
#include "platform/udp.h"

namespace vq::platform {

std::optional<UdpSocket> UdpSocket::open(std::int64_t port, std::string& error) {
  std::string where = "listen udp4 0.0.0.0:" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) {
    error = where + "invalid port";
    return std::nullopt;
  }
  prepareSockets();
  std::string failure;
  auto s = bindBroadcast(static_cast<int>(port), failure);
  if (!s) {
    error = where + failure;
    return std::nullopt;
  }
  return UdpSocket(std::move(*s));
}

UdpSocket::Received UdpSocket::receive(char* buf, std::size_t n, Datagram& out, const Wakeup* wake) const {
  for (;;) {
    switch (waitReadable(s_.native(), std::chrono::milliseconds(-1), wake)) {
      case Readiness::Woken: return Received::Stopped;
      case Readiness::Failed: return Received::Failed;
      case Readiness::TimedOut: continue;
      case Readiness::Readable: break;
    }
    switch (takeOne(buf, n, out)) {
      case Take::Datagram: return Received::Datagram;
      case Take::Failed: return Received::Failed;
      // Nothing was taken; this break leaves only the switch, so the loop waits again and out is
      // not reported as a datagram.
      case Take::Again: break;
    }
  }
}

}  // namespace vq::platform
