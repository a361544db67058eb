#pragma once
#include "http/message.h"

namespace vq {
class App;
// "/api/peers": the live peers and this PC's own identity, for any caller and any method.
void handlePeers(App& app, http::Request& req, http::Response& resp);
}  // namespace vq
