/*
 * Works out the broadcast addresses and repeats the announce to them until told to stop. The
 * target list comes through a function called in each cycle, so a change of network is picked up
 * without a restart.
 */
#include "discovery/broadcaster.h"

#include <algorithm>

#include "discovery/announce.h"
#include "discovery/feature.h"
#include "platform/stop_signal.h"
#include "services/lan.h"
#include "services/product.h"

namespace vq {

std::vector<IPv4> subnetBroadcastsOf(const std::vector<platform::NetworkInterface>& ifs) {
  std::vector<IPv4> out;
  for (const auto& ni : ifs) {
    if (!ni.up || ni.loopback) continue;
    for (const auto& a : ni.addresses) {
      auto ip = ipv4Of(a.ip);
      if (!ip || a.mask.size() != 4) continue;
      IPv4 b;
      for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>((*ip)[i] | static_cast<std::uint8_t>(~a.mask[i]));
      // Two adapters on one subnet give the same address, which should get the announce once per
      // cycle.
      if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
    }
  }
  return out;
}

std::vector<IPv4> subnetBroadcasts() { return subnetBroadcastsOf(platform::interfaces()); }

std::vector<IPv4> announceTargets() {
  std::vector<IPv4> out{IPv4{255, 255, 255, 255}};
  for (const auto& b : subnetBroadcasts()) out.push_back(b);
  return out;
}

void discoveryBroadcast(DiscoveryContext& app, std::int64_t port, const StopSignal& stop,
                        const AnnounceTargets& targets) {
  std::string error;
  auto sock = UdpSocket::open(0, error);
  if (!sock) return;
  // The body comes before the first wait, so one round is sent even if stop has already fired.
  do {
    // The name is read afresh each cycle, so a renamed PC is announced under its new name.
    Announce a{kAppTag, app.selfID, app.settings.getDeviceName(), app.serverPort.load(), kVersion};
    std::string payload = encodeAnnounce(a);
    for (const auto& ip : targets()) sock->sendTo(ip, port, payload);
  } while (!stop.waitFor(kAnnouncePeriod));
}

}  // namespace vq
