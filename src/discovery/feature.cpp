/*
 * Ties the peers path to its handler and the discovery context.
 */
#include "discovery/feature.h"

#include "discovery/peers_route.h"

namespace vq {

std::vector<http::Route> discoveryRoutes(DiscoveryContext& app) {
  return {
      {"/api/peers", http::bindTo(app, handlePeers), false},
  };
}

}  // namespace vq
