#include "discovery/listener.h"

#include <vector>

#include "discovery/announce.h"
#include "discovery/feature.h"
#include "discovery/udp_socket.h"
#include "platform/stop_signal.h"
#include "services/lan.h"
#include "services/product.h"

namespace vq {

void discoveryListen(DiscoveryContext& app, std::int64_t port, const StopSignal& stop) {
  std::string error;
  auto sock = UdpSocket::open(port, error);
  if (!sock) {
    app.console.line(std::string(kDiscoveryOffNote) + " " + error);
    return;
  }
  std::vector<char> buf(kAnnounceBuffer);
  for (;;) {
    UdpSocket::Datagram d;
    auto r = sock->receive(buf.data(), buf.size(), d, &stop.wakeup());
    if (r != UdpSocket::Received::Datagram) return;
    // A datagram longer than the buffer is dropped whole: its first 2048 bytes alone could
    // still read as a valid announce.
    if (d.truncated) continue;
    auto a = decodeAnnounce(std::string_view(buf.data(), d.size));
    // This PC hears its own broadcasts; they carry its own id, from whichever address they come.
    if (!a || a->App != kAppTag || a->ID == app.selfID || !isTcpPort(a->Port)) continue;
    app.peerTable.record(*a, dotted(d.from));
  }
}

}  // namespace vq
