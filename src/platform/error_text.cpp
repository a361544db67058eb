// The C library's text for an errno value is the same call on every system.
#include <cstring>

#include "platform/platform.h"

namespace vq::platform {

std::string errorText(int err) {
  std::string s = std::strerror(err);
  // "No such file or directory" reads "no such file or directory" after a colon; a word in
  // capitals keeps them.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] + 32);
  }
  return s;
}

}  // namespace vq::platform
