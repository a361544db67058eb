#pragma once
// What this program calls itself: the version it reports and the tag its announces and
// "/api/info" carry, which tells copies of it from anything else on the port.
namespace vq {

inline constexpr const char* kVersion = "3.0.1";
inline constexpr const char* kAppTag = "velquora";

}  // namespace vq
