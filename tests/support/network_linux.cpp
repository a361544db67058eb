/*
 * Tells real root from the root of a user namespace, and runs commands whose failure is recorded
 * in the current test.
 */
#include "support/network_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vq::test {

bool realRoot() {
  if (::geteuid() != 0) return false;
  std::string map = readAll("/proc/self/uid_map");
  unsigned long inside = 1, outside = 1, count = 0;
  // Requires the identity map over the full range, "0 0 4294967295"; a map like "0 1000 1" fails
  // because its outside id isn't 0.
  return std::sscanf(map.c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 && outside == 0 &&
         count == 4294967295UL;
}

std::optional<std::string> runOrFail(const std::vector<std::string>& argv) {
  auto r = platform::runProgram(argv);
  if (!r.ok() || r->exitStatus != 0) {
    ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << (r.ok() ? r->output : r.error());
    return std::nullopt;
  }
  return r->output;
}

}  // namespace vq::test
