#pragma once
// Networks of a test's own on Linux: network namespaces and links made with "ip", which needs
// the machine's root.
#include <optional>
#include <string>
#include <vector>

namespace vq::test {

// Root of the machine, not just of a user namespace (there "ip netns add" cannot mount).
bool realRoot();

// Runs a command; its output (with standard error) on success; on failure the test fails with
// the command and its output, and nullopt.
std::optional<std::string> runOrFail(const std::vector<std::string>& argv);

}  // namespace vq::test
