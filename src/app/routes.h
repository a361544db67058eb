#pragma once
#include "http/router.h"

namespace vq {
class App;
// The route table, in one place: pattern, handler and whether only this PC may use it.
std::vector<http::Route> routeTable(App& app);
// The whole front: security headers outermost, then CORS, then the router.
http::Handler buildFront(App& app);
}  // namespace vq
