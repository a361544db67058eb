#pragma once
// The approval queue's fixture: an App without a server, driven through its front from the
// phone and from this PC. Shared by the tests for every system and the Linux-only ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/app.h"
#include "receive/paths.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/test_app.h"

namespace vq::test::approvals {

inline constexpr const char* kPhone = "192.168.1.20:51000";
inline constexpr const char* kOk = "{\"ok\":true}\n";
inline constexpr const char* kNotPending = "{\"error\":\"not pending\"}\n";

// An App without a server, driven through its front from the phone and from this PC.
class Queue : public ::testing::Test {
 protected:
  Queue() : t(vq::test::offline()) {}
  vq::App& app() { return t.app(); }

  // An upload started from the phone; gives its id. An empty expect takes any status.
  std::string startFile(const std::string& relPath, std::int64_t size, const std::string& senderId = "browser-1",
                        const std::string& expect = "pending") {
    auto r = callFront(app(), "POST", "/api/upload/start", startBody(relPath, size, senderId), kPhone);
    auto v = parsed(r.body);
    if (!expect.empty()) {
      EXPECT_EQ(v.value("status", ""), expect) << r.body;
    }
    return v.value("id", "");
  }
  std::string sendText(const std::string& text, const std::string& senderId = "", const std::string& expect = "pending",
                       const std::string& peer = kPhone) {
    vq::json::Value b = vq::json::Value::object();
    b["text"] = text;
    b["senderId"] = senderId;
    auto v = parsed(callFront(app(), "POST", "/api/text", vq::json::dump(b), peer).body);
    if (!expect.empty()) {
      EXPECT_EQ(v.value("status", ""), expect) << text;
    }
    return v.value("id", "");
  }
  CallResult approve(const std::string& kind, const std::string& id, bool trust = false) {
    return callFront(app(), "POST", "/api/pending/approve", actionBody(kind, id, trust));
  }
  CallResult reject(const std::string& kind, const std::string& id) {
    return callFront(app(), "POST", "/api/pending/reject", actionBody(kind, id));
  }
  std::string fileStatus(const std::string& id) {
    return parsed(callFront(app(), "GET", "/api/upload/status?id=" + id, "", kPhone).body).value("status", "");
  }
  std::string textStatus(const std::string& id) {
    return callFront(app(), "GET", "/api/text/status?id=" + id, "", kPhone).body;
  }
  vq::json::Value pendingList() { return parsed(callFront(app(), "GET", "/api/pending").body)["pending"]; }
  std::string partOf(const std::string& rel, const std::string& id) {
    return vq::partialPath(t.receiveDir() + "/" + rel, id);
  }

  TestApp t;
};

}  // namespace vq::test::approvals
