// The receiving side built alone, from exactly what its context names, with its own routes in
// a router of their own: no App, no other feature, no server.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/router.h"
#include "receive/feature.h"
#include "receive/sender_bounds.h"
#include "support/digests.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using vq::test::callHandler;
using vq::test::parsed;
using vq::test::startBody;

constexpr const char* kPhone = "192.168.1.20:40000";

struct ReceiveAlone {
  vq::test::TempDir dir;
  std::vector<std::string> lines;
  vq::Console console{[this](std::string_view l) { lines.emplace_back(l); }};
  vq::SteadyClock clock;
  vq::SettingsStore settings;
  vq::History history{dir / "history.json"};
  vq::Receipts receipts{dir / "receipts.json"};
  vq::Trust trust;
  vq::UploadTable uploads;
  vq::TextTable texts;
  vq::ReceiveContext context{console, clock, settings, history, receipts, trust, uploads, texts};
  vq::http::Router router{vq::receiveRoutes(context)};

  explicit ReceiveAlone(bool autoAccept) : settings(dir / "config.json", "ALONE", autoAccept, dir.path()) {}

  vq::test::CallResult call(const std::string& method, const std::string& target, const std::string& body,
                            const std::string& peer,
                            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return callHandler([this](vq::http::Request& req, vq::http::Response& resp) { router(req, resp); }, method, target,
                       body, peer, headers);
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

// A file's bytes go from the chunk route to the disk through a writer of the upload table the
// feature was given: nothing of the program around it is needed for the whole road.
TEST(ReceiveFeatureAlone, AFileArrivesThroughTheWritersOfItsUploadTable) {
  ReceiveAlone r(true);
  const std::string data(300 * 1024, 'q');  // more than one copy buffer, so the writer takes pieces
  auto started = r.call("POST", "/api/upload/start", startBody("a.bin", data.size(), "p1"), kPhone);
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = parsed(started).value("id", "");
  auto chunk = r.call("POST", "/api/upload/chunk?id=" + id + "&offset=0", data, kPhone,
                      {{"Content-Type", "application/octet-stream"}, {"Content-Digest", vq::test::sha256Field(data)}});
  EXPECT_EQ(chunk.body, "{\"received\":" + std::to_string(data.size()) + "}\n");
  auto finished = parsed(r.call("POST", "/api/upload/finish?id=" + id, "", kPhone));
  EXPECT_EQ(finished["status"], "done");
  EXPECT_EQ(finished["sha256"], vq::test::sha256Hex(data));
  EXPECT_EQ(vq::test::readAll(r.dir / "a.bin"), data);
  ASSERT_EQ(r.history.list().size(), 1u);
}

// The bounds on what one device holds live in the tables the feature is given: a device at its
// bound of waiting uploads is told 429, and this PC's own page still gets in.
TEST(ReceiveFeatureAlone, ADeviceAtItsWaitingBoundIsToldSoAndThisPCGoesOn) {
  ReceiveAlone r(false);
  auto start = [&r](std::size_t i, const std::string& peer) {
    return r.call("POST", "/api/upload/start", startBody("f" + std::to_string(i) + ".txt", 1, "p1"), peer);
  };
  for (std::size_t i = 0; i < vq::kMaxWaitingUploadsPerAddress; ++i) ASSERT_EQ(start(i, kPhone).status, 200) << i;
  auto refused = start(vq::kMaxWaitingUploadsPerAddress, kPhone);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(parsed(refused)["error"], vq::kTooManyWaiting);
  auto local = start(vq::kMaxWaitingUploadsPerAddress, "127.0.0.1:50000");
  ASSERT_EQ(local.status, 200) << local.body;
  EXPECT_EQ(parsed(local)["status"], "pending");
}

}  // namespace
