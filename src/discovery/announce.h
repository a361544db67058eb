#pragma once
// The announce: one UDP datagram whose whole payload is one compact JSON object telling the
// network that a copy of the program runs here, under which id and name, on which HTTP port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

struct Announce {
  std::string App;        // "app": "velquora"; anything else is ignored by receivers
  std::string ID;         // "id": the sender's selfID
  std::string Name;       // "name": the sender's device name when it sent this
  std::int64_t Port = 0;  // "port": the sender's HTTP port
  std::string Version;    // "version", omitted when empty
};

// Compact JSON in field order, no line feed after it.
std::string encodeAnnounce(const Announce& a);

// Exactly one JSON value with nothing but white space after it, decoded with the request
// decoder's key rules (case-insensitive keys, unknown keys ignored, missing keys left empty).
std::optional<Announce> decodeAnnounce(std::string_view payload);

}  // namespace vq
