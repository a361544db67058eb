/*
 * Converts an Announce to its JSON payload and back; a field added to one direction needs its key
 * in the other.
 */
#include "discovery/announce.h"

#include <array>

#include "base/json.h"

namespace vq {

std::string encodeAnnounce(const Announce& a) {
  json::Value v = json::Value::object();
  v["app"] = a.App;
  v["id"] = a.ID;
  v["name"] = a.Name;
  v["port"] = a.Port;
  if (!a.Version.empty()) v["version"] = a.Version;
  return json::dump(v);
}

// Checks only the form; whether the app, id and port are acceptable is decided by discoveryListen.
std::optional<Announce> decodeAnnounce(std::string_view payload) {
  auto v = json::parseOnly(payload);
  if (!v) return std::nullopt;
  Announce a;
  std::array<json::Field, 5> fields{json::Field{"app", &a.App}, json::Field{"id", &a.ID}, json::Field{"name", &a.Name},
                                    json::Field{"port", &a.Port}, json::Field{"version", &a.Version}};
  if (!json::decodeRecord(*v, fields)) return std::nullopt;
  return a;
}

}  // namespace vq
