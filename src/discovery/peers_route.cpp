/*
 * Builds one JSON object from the peer table's live entries and the app's own identity, then hands
 * it to writeJSON as the reply.
 */
#include "discovery/peers_route.h"

#include "discovery/feature.h"
#include "http/front.h"
#include "services/lan.h"
#include "services/product.h"

namespace vq {

void handlePeers(DiscoveryContext& app, http::Request&, http::Response& resp) {
  json::Value peers = json::Value::array();
  for (const auto& p : app.peerTable.livePeers()) peers.push_back(toJson(*p));
  json::Value self = json::Value::object();
  self["id"] = app.selfID;
  auto ips = lanIPs();
  // When the address lookup yields nothing the key is still sent, with null as its value.
  self["ips"] = ips ? json::Value(*ips) : json::Value(nullptr);
  self["name"] = app.settings.getDeviceName();
  self["port"] = app.serverPort.load();
  self["version"] = kVersion;
  json::Value v = json::Value::object();
  v["peers"] = std::move(peers);
  v["self"] = std::move(self);
  http::writeJSON(resp, v);
}

}  // namespace vq
