#pragma once
#include <string>

namespace vq::test {

// s written n times, for names and texts at and past a length bound.
inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace vq::test
