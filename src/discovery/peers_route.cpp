#include "discovery/peers_route.h"

#include "discovery/feature.h"
#include "http/front.h"
#include "services/lan.h"
#include "services/product.h"

namespace vq {

void handlePeers(DiscoveryContext& app, http::Request&, http::Response& resp) {
  const std::string deviceName = app.settings.getDeviceName();
  PeerListing listing = markPeers(app.peerTable.livePeers(), deviceName);
  json::Value peers = json::Value::array();
  for (const auto& l : listing.peers) peers.push_back(toJson(*l.peer, l.marks));
  json::Value self = json::Value::object();
  self["id"] = app.selfID;
  auto ips = lanIPs();
  self["ips"] = ips ? json::Value(*ips) : json::Value(nullptr);
  self["name"] = deviceName;
  self["port"] = app.serverPort.load();
  self["version"] = kVersion;
  // With encrypted connections on, the page gives this PC's addresses as https, and on the PC
  // itself shows the certificate's fingerprint.
  if (app.settings.httpsOn()) {
    self["https"] = true;
    self["fingerprint"] = app.settings.tlsFingerprint();
  }
  // Another PC goes by this PC's name, or one that looks the same: the page on a visitor's device
  // should not take a card of that name for this PC.
  if (listing.selfNameClaimed) self["sameName"] = true;
  json::Value v = json::Value::object();
  v["peers"] = std::move(peers);
  v["self"] = std::move(self);
  http::writeJSON(resp, v);
}

}  // namespace vq
