#pragma once
// Discovery: this PC's announce, the other copies' announces, and the live peers they make. It
// is given what it works with by whoever builds it (the program's composition root, or a test).
#include <atomic>
#include <string>
#include <vector>

#include "discovery/peer_table.h"
#include "http/router.h"
#include "services/console.h"
#include "services/settings.h"

namespace vq {

struct DiscoveryContext {
  // Fixed at start-up.
  const std::string& selfID;
  // Set once when the port is bound, before any other task reads it.
  std::atomic<int>& serverPort;
  Console& console;
  SettingsStore& settings;
  PeerTable& peerTable;
};

// "/api/peers".
std::vector<http::Route> discoveryRoutes(DiscoveryContext& app);

}  // namespace vq
