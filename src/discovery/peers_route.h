#pragma once
#include "http/message.h"

namespace vq {
struct DiscoveryContext;
// "/api/peers": the live peers and this PC's own identity, for any caller and any method.
void handlePeers(DiscoveryContext& app, http::Request& req, http::Response& resp);
}  // namespace vq
