#pragma once
// Request bodies as the page sends them: an upload start, an approval or rejection.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace vq::test {

// The body of /api/upload/start. An empty senderId or senderName is left out, as a sender without one sends it.
inline std::string startBody(const std::string& relPath, std::int64_t size, const std::string& senderId = "browser-1",
                             const std::string& senderName = "Rina") {
  json::Value v = json::Value::object();
  v["relPath"] = relPath;
  v["size"] = size;
  if (!senderId.empty()) v["senderId"] = senderId;
  if (!senderName.empty()) v["senderName"] = senderName;
  return json::dump(v);
}

// The body of /api/pending/approve and /api/pending/reject; kind is "file" or "text".
inline std::string actionBody(const std::string& kind, const std::string& id, bool trust = false) {
  json::Value v = json::Value::object();
  v["kind"] = kind;
  v["id"] = id;
  v["trust"] = trust;
  return json::dump(v);
}

}  // namespace vq::test
