#include "platform/limits.h"

#include <cstdint>

namespace vq::platform {

// Sockets and file handles are kernel handles, of which a process may hold millions; the
// connection bound itself is then what limits the server.
std::size_t raiseOpenFileLimit() { return SIZE_MAX; }

}  // namespace vq::platform
