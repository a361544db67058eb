#pragma once
#include "http/message.h"

namespace vq {
class App;
// "/api/info": what a browser is talking to.
void handleInfo(App& app, http::Request& req, http::Response& resp);
}  // namespace vq
