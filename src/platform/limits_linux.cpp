/*
 * Lifts the soft descriptor limit to the hard one and returns what is then in force, or 0 when it
 * cannot be read.
 */
#include "platform/limits.h"

#include <sys/resource.h>

#include <cstdint>

namespace vq::platform {

std::size_t raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace vq::platform
