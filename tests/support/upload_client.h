#pragma once
// The upload protocol as a sender speaks it, for the tests of uploads on every system.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "http/json.h"
#include "platform/files.h"
#include "receive/paths.h"
#include "support/http_client.h"
#include "support/test_app.h"

namespace vq::test::upload_client {

inline std::string startBody(const std::string& relPath, std::int64_t size, const std::string& senderId = "browser-1",
                      const std::string& senderName = "Rina") {
  vq::json::Value v = vq::json::Value::object();
  v["relPath"] = relPath;
  v["size"] = size;
  v["senderId"] = senderId;
  v["senderName"] = senderName;
  return vq::json::dump(v);
}

inline vq::json::Value parsed(const ClientResponse& r) {
  auto v = vq::json::parseOnly(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : vq::json::Value();
}

// Starts an upload and gives its id.
inline std::string start(HttpClient& c, const std::string& relPath, std::int64_t size, const std::string& senderId = "browser-1",
                  const std::string& expectStatus = "approved") {
  auto r = c.post("/api/upload/start", startBody(relPath, size, senderId));
  EXPECT_EQ(r.status, 200) << r.body;
  auto v = parsed(r);
  EXPECT_EQ(v.value("status", ""), expectStatus) << r.body;
  return v.value("id", "");
}

inline ClientResponse chunk(HttpClient& c, const std::string& id, std::int64_t offset, const std::string& data) {
  return c.request("POST", "/api/upload/chunk?id=" + id + "&offset=" + std::to_string(offset), data,
                   {{"Content-Type", "application/octet-stream"}});
}

inline ClientResponse finish(HttpClient& c, const std::string& id) { return c.post("/api/upload/finish?id=" + id); }

// The user of this PC accepts an upload.
inline void approve(vq::App& app, const std::string& id) {
  EXPECT_EQ(callFront(app, "POST", "/api/pending/approve", R"({"kind":"file","id":")" + id + "\"}").body,
            "{\"ok\":true}\n");
}

inline vq::test::TestAppOptions autoAccepting(bool serve = true) {
  vq::test::TestAppOptions o;
  o.autoAccept = true;
  o.serve = serve;
  return o;
}

// Whether anything (a link included, not followed) is at the path.
inline bool exists(const std::string& path) { return vq::platform::fileStatus(path, false).has_value(); }

inline std::string part(TestApp& t, const std::string& rel, const std::string& id) {
  return vq::partialPath(t.receiveDir() + "/" + rel, id);
}


}  // namespace vq::test::upload_client
