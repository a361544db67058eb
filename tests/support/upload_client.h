/*
 * Drives an upload over HTTP the way a sender does: start gives an id, chunk sends bytes at an
 * offset under that id, and finish ends it. An upload that is not approved at once needs approve
 * in between, which calls the App's front directly. Chunk and finish return their replies
 * unchecked, so tests can expect refusals as well.
 */
#pragma once
// The upload protocol as a sender speaks it, for the tests of uploads on every system.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "base/json.h"
#include "receive/paths.h"
#include "support/http_client.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vq::test::upload_client {

using vq::test::exists;
using vq::test::parsed;
using vq::test::startBody;

// Starts an upload and gives its id.
inline std::string start(HttpClient& c, const std::string& relPath, std::int64_t size,
                         const std::string& senderId = "browser-1", const std::string& expectStatus = "approved") {
  // The checks do not stop the test: a refused start still returns, with an empty id when the
  // reply has none.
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
  // callFront's default peer is a loopback address, so the request comes from this PC.
  EXPECT_EQ(callFront(app, "POST", "/api/pending/approve", actionBody("file", id)).body, "{\"ok\":true}\n");
}

inline vq::test::TestAppOptions autoAccepting(bool serve = true) {
  vq::test::TestAppOptions o;
  o.autoAccept = true;
  o.serve = serve;
  return o;
}

// The id must be the one start returned, since the partial file's path depends on it.
inline std::string part(TestApp& t, const std::string& rel, const std::string& id) {
  return vq::partialPath(t.receiveDir() + "/" + rel, id);
}
}  // namespace vq::test::upload_client
