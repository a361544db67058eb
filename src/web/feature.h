#pragma once
// The page and what it loads, all served from memory: it needs nothing from the program.
#include <vector>

#include "http/router.h"

namespace vq {

// The page, manifest, icon, fonts, the keep-awake video and the hash worker.
std::vector<http::Route> webRoutes();

}  // namespace vq
