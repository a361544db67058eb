#pragma once
// How many files and sockets the process may hold open at once.
#include <cstddef>

namespace vq::platform {

// Raises the limit on open descriptors as far as the system lets this process, and returns the
// limit now in force (SIZE_MAX: no limit that matters here).
std::size_t raiseOpenFileLimit();

}  // namespace vq::platform
