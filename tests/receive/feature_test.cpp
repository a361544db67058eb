// The receiving side built alone, from exactly what its context names, with its own routes in
// a router of their own: no App, no other feature, no server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/router.h"
#include "receive/feature.h"
#include "support/json_reply.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using vq::test::callHandler;
using vq::test::parsed;

constexpr const char* kPhone = "192.168.1.20:40000";

struct ReceiveAlone {
  vq::test::TempDir dir;
  std::vector<std::string> lines;
  vq::Console console{[this](std::string_view l) { lines.emplace_back(l); }};
  vq::SteadyClock clock;
  vq::Settings settings;
  vq::History history{dir / "history.json"};
  vq::Receipts receipts{dir / "receipts.json"};
  vq::Trust trust;
  vq::UploadTable uploads;
  vq::TextTable texts;
  vq::ReceiveContext context{console, clock, settings, history, receipts, trust, uploads, texts};
  vq::http::Router router{vq::receiveRoutes(context)};

  explicit ReceiveAlone(bool autoAccept) : settings(dir / "config.json", "ALONE", autoAccept, dir.path()) {}

  vq::test::CallResult call(const std::string& method, const std::string& target, const std::string& body,
                            const std::string& peer) {
    return callHandler([this](vq::http::Request& req, vq::http::Response& resp) { router(req, resp); }, method,
                       target, body, peer);
  }
};

TEST(ReceiveFeatureAlone, TextIsKeptAndShownWhenAutoAcceptIsOn) {
  ReceiveAlone r(true);
  auto sent = r.call("POST", "/api/text", R"({"text":"hello","senderName":"Phone","senderId":"p1"})", kPhone);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(parsed(sent)["status"], "approved");
  ASSERT_EQ(r.history.list().size(), 1u);
  EXPECT_EQ(r.history.list()[0].Text, "hello");
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "Text received from Phone: hello\n");
}

TEST(ReceiveFeatureAlone, ItsOwnRoutesKeepTheQueueToThisPC) {
  ReceiveAlone r(false);
  auto sent = r.call("POST", "/api/text", R"({"text":"wait","senderName":"Phone","senderId":"p1"})", kPhone);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(parsed(sent)["status"], "pending");
  // The queue and the received texts are this PC's alone, as the feature registers them.
  for (const char* path : {"/api/pending", "/api/texts"}) {
    EXPECT_EQ(r.call("GET", path, "", kPhone).status, 403) << path;
  }
  auto pending = parsed(r.call("GET", "/api/pending", "", "127.0.0.1:50000"))["pending"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["text"], "wait");
  EXPECT_TRUE(r.history.list().empty());
}

}  // namespace
