#pragma once
// The job protocol as a sender speaks it: a job's start naming every file, and each file's put
// (its bytes, digests and finish in one request), for the tests of jobs on every system.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "support/digests.h"
#include "support/http_client.h"
#include "support/json_reply.h"

namespace vq::test::job_client {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One file of a job: where it goes and what it holds.
struct JobFileSpec {
  std::string relPath;
  std::string data;
};

// The body of /api/job/start.
inline std::string jobStartBody(const std::vector<JobFileSpec>& files, const std::string& name = "Trip",
                                const std::string& senderId = "browser-1", const std::string& senderName = "Rina") {
  json::Value v = json::Value::object();
  v["name"] = name;
  if (!senderName.empty()) v["senderName"] = senderName;
  if (!senderId.empty()) v["senderId"] = senderId;
  json::Value list = json::Value::array();
  for (const auto& f : files) {
    json::Value o = json::Value::object();
    o["relPath"] = f.relPath;
    o["size"] = static_cast<std::int64_t>(f.data.size());
    list.push_back(std::move(o));
  }
  v["files"] = std::move(list);
  return json::dump(v);
}

inline ClientResponse startJob(HttpClient& c, const std::string& key, const std::string& body) {
  return c.request("POST", "/api/job/start", body, {{"Content-Type", "application/json"}, {"Idempotency-Key", key}});
}

// Sends the file's bytes from offset with both digests and the key, as the page does.
inline ClientResponse put(HttpClient& c, const std::string& id, const std::string& data, const std::string& key,
                          std::int64_t offset = 0) {
  const std::string body = data.substr(static_cast<std::size_t>(offset));
  return c.request("POST", "/api/upload/put?id=" + id + "&offset=" + std::to_string(offset), body,
                   {{"Content-Type", "application/octet-stream"},
                    {"Content-Digest", sha256Field(body)},
                    {"Repr-Digest", sha256Field(data)},
                    {"Idempotency-Key", key}});
}

// The upload ids of a start's reply, in the request's order.
inline std::vector<std::string> fileIds(const json::Value& started) {
  std::vector<std::string> ids;
  for (const auto& f : started["files"]) ids.push_back(f["id"]);
  return ids;
}

}  // namespace vq::test::job_client
