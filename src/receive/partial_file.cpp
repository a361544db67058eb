/*
 * Writes a whole buffer through repeated POSIX write calls.
 */
#include "receive/partial_file.h"

#include <cerrno>
#include <unistd.h>

namespace vq {

bool writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Looping on zero could spin forever, as n would not shrink.
    if (w == 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace vq
