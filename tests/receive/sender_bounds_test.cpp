// What one device on the network can make this program hold: uploads started and never finished,
// items waiting for approval, records of uploads long over. Each flood meets its bound with a 429
// while other devices and this PC's own page go on; records no sender needs are pruned, and a
// start after pruning goes on from the partial file on disk.
#include "receive/sender_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/app.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "receive/approvals.h"
#include "receive/texts.h"
#include "receive/uploads.h"
#include "support/digests.h"
#include "support/upload_client.h"

using vq::test::CallResult;
using vq::test::HttpClient;
using vq::test::TestApp;
using vq::test::callFront;
using vq::test::jobKey;
using vq::test::readAll;
using vq::test::sha256Field;
using vq::test::sha256Hex;
using namespace vq::test::upload_client;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kFlooder = "192.168.1.20:51000";
constexpr const char* kNeighbour = "192.168.1.21:51000";

std::string errorOf(const std::string& message) { return "{\"error\":\"" + message + "\"}\n"; }

CallResult startFrom(vq::App& app, const std::string& peer, const std::string& relPath, std::int64_t size,
                     const std::string& senderId = "browser-1", const Headers& headers = {}) {
  return callFront(app, "POST", "/api/upload/start", startBody(relPath, size, senderId), peer, headers);
}

CallResult textFrom(vq::App& app, const std::string& peer, const std::string& text) {
  vq::json::Value b = vq::json::Value::object();
  b["text"] = text;
  b["senderId"] = "browser-1";
  return callFront(app, "POST", "/api/text", vq::json::dump(b), peer);
}

CallResult post(vq::App& app, const std::string& target, const std::string& body = "", const Headers& headers = {},
                const std::string& peer = kFlooder) {
  return callFront(app, "POST", target, body, peer, headers);
}

std::string statusOf(vq::App& app, const std::string& id) {
  return callFront(app, "GET", "/api/upload/status?id=" + id, "", kFlooder).body;
}

}  // namespace

TEST(SenderBounds, RoomPerAddressAndInAll) {
  // Small bounds: 4 per address, 20 in all, 2 kept for this PC, 6 more kept by addresses that
  // hold 2 or more.
  const vq::SenderBounds b{4, 20, 2, 6, 2};
  struct Case {
    std::size_t own, all, amount;
    bool loopback, room;
  } cases[] = {
      {3, 3, 1, false, true},   // the last place of an address
      {4, 4, 1, false, false},  // its bound
      {4, 4, 1, true, false},   // this PC's page too has a bound per address
      {3, 3, 2, false, false},  // a weighty item that does not fit whole
      {1, 11, 1, false, true},  // an address holding few: all but the 2 of this PC
      {0, 17, 1, false, true},  {0, 18, 1, false, false}, {2, 11, 1, false, true},  // an address holding more: 8 kept
      {2, 12, 1, false, false}, {0, 19, 1, true, true},                             // this PC takes the last place
      {0, 20, 1, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vq::hasRoom(b, c.own, c.all, c.amount, c.loopback), c.room)
        << "own " << c.own << " all " << c.all << " amount " << c.amount << " loopback " << c.loopback;
  }
}

// One device floods each kind of holding. Past its bound it is told 429 with a message of its own
// and nothing is kept of the refused request; a sender id changed on every request does not get
// it more; a neighbour is served; a place given back is taken again.
TEST(SenderBounds, OneDeviceMeetsItsBoundWhileOthersGoOn) {
  const std::string text20k(20000, 'x');
  struct Flood {
    const char* name;
    bool autoAccept;
    std::size_t fits;  // requests that fit under the bound
    std::function<CallResult(vq::App&, const std::string& peer, std::size_t i)> send;
    std::string message;
    // Gives one place back: the item of the i-th request is rejected, cancelled or approved.
    std::function<void(vq::App&, const std::string& id)> free;
  } floods[] = {
      {"unfinished uploads", true, vq::kMaxUnfinishedPerAddress,
       [](vq::App& app, const std::string& peer, std::size_t i) {
         return startFrom(app, peer, "flood/f" + std::to_string(i) + ".bin", 10, "id-" + std::to_string(i));
       },
       vq::kTooManyUnfinished,
       [](vq::App& app, const std::string& id) { EXPECT_EQ(post(app, "/api/upload/cancel?id=" + id).status, 200); }},
      {"waiting uploads", false, vq::kMaxWaitingUploadsPerAddress,
       [](vq::App& app, const std::string& peer, std::size_t i) {
         return startFrom(app, peer, "flood/f" + std::to_string(i) + ".bin", 10, "id-" + std::to_string(i));
       },
       vq::kTooManyWaiting,
       [](vq::App& app, const std::string& id) {
         // Approved, it waits no more; it still counts as unfinished, far below that bound.
         EXPECT_EQ(callFront(app, "POST", "/api/pending/approve", vq::test::actionBody("file", id)).status, 200);
       }},
      {"waiting texts", false, 3 + 4,  // three of 20,000 characters and four short ones: 64 places
       [&text20k](vq::App& app, const std::string& peer, std::size_t i) {
         return textFrom(app, peer, i < 3 ? text20k : "short " + std::to_string(i));
       },
       vq::kTooManyWaiting,
       [](vq::App& app, const std::string& id) {
         EXPECT_EQ(callFront(app, "POST", "/api/pending/reject", vq::test::actionBody("text", id)).status, 200);
       }},
  };
  for (const auto& f : floods) {
    SCOPED_TRACE(f.name);
    TestApp t(vq::test::offline("TEST-PC", f.autoAccept));
    vq::App& app = t.app();
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < f.fits; ++i) {
      auto r = f.send(app, kFlooder, i);
      ASSERT_EQ(r.status, 200) << i << " " << r.body;
      ids.push_back(parsed(r)["id"]);
    }
    const std::size_t records = app.uploads.ids().size();
    auto refused = f.send(app, kFlooder, f.fits);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, errorOf(f.message));
    EXPECT_EQ(app.uploads.ids().size(), records);  // no record kept for a refused start
    EXPECT_EQ(f.send(app, kNeighbour, f.fits).status, 200);
    // An item that holds its place already is served again: a resumed upload, a status query.
    if (f.autoAccept) {
      EXPECT_EQ(f.send(app, kFlooder, 0).status, 200);
    }
    f.free(app, ids.back());
    EXPECT_EQ(f.send(app, kFlooder, f.fits + 1).status, 200);
    EXPECT_EQ(f.send(app, kFlooder, f.fits + 2).status, 429);
  }
}

// The places of all addresses together: a crowd of addresses fills them, yet a device that just
// arrived and this PC's own page are still served, and the approval page lists at most the bound.
TEST(SenderBounds, ACrowdOfAddressesLeavesRoomForNewcomersAndThisPC) {
  TestApp t(vq::test::offline());
  vq::App& app = t.app();
  std::size_t taken = 0, refused = 0;
  for (int a = 1; a <= 20; ++a) {
    const std::string peer = "10.0.0." + std::to_string(a) + ":40000";
    for (std::size_t i = 0; i < vq::kMaxWaitingUploadsPerAddress; ++i) {
      auto r = startFrom(app, peer, "crowd/f" + std::to_string(i) + ".bin", 10, "browser-" + std::to_string(a));
      (r.status == 200 ? taken : refused) += 1;
      if (r.status != 200) {
        EXPECT_EQ(r.body, errorOf(vq::kTooManyWaiting));
      }
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_LT(taken, vq::kMaxWaitingUploads);
  EXPECT_EQ(startFrom(app, "10.0.0.99:40000", "newcomer.bin", 10).status, 200);
  for (std::size_t i = 0; i < vq::kMaxWaitingUploadsPerAddress; ++i) {
    EXPECT_EQ(startFrom(app, "127.0.0.1:40000", "mine" + std::to_string(i) + ".bin", 10).status, 200) << i;
  }
  EXPECT_LE(parsed(callFront(app, "GET", "/api/pending"))["pending"].size(), vq::kMaxWaitingUploads);
}

// Records of uploads that are over go after a while, approved uploads nobody touches after longer;
// a finished job retried with its key is still answered "done", and a start of a forgotten
// upload goes on from its partial file with the right digest.
TEST(SenderBounds, PruningForgetsWhatNoSenderNeedsAndAStartResumesFromTheDisk) {
  TestApp t(vq::test::offline("TEST-PC", true));
  vq::App& app = t.app();
  app.clock.freeze();
  auto idOf = [&](const CallResult& r) { return parsed(r)["id"].get<std::string>(); };
  const std::string a = idOf(startFrom(app, kFlooder, "a.bin", 10));
  ASSERT_EQ(
      post(app, "/api/upload/chunk?id=" + a + "&offset=0", "01234", {{"Content-Digest", sha256Field("01234")}}).body,
      "{\"received\":5}\n");
  const std::string b = idOf(startFrom(app, kFlooder, "b.bin", 10));
  const Headers key = {{"Idempotency-Key", jobKey(1)}};
  const std::string c = idOf(startFrom(app, kFlooder, "c.txt", 3, "browser-1", key));
  post(app, "/api/upload/chunk?id=" + c + "&offset=0", "abc");
  const std::string doneReply = post(app, "/api/upload/finish?id=" + c, "", key).body;
  EXPECT_EQ(parsed(doneReply)["status"], "done");
  const std::string d = idOf(startFrom(app, kFlooder, "d.bin", 10));
  post(app, "/api/upload/cancel?id=" + d);

  app.clock.advance(vq::kFinishedUploadKept);
  vq::expirePending(app.receiveContext, app.clock.now());  // exactly the time kept: still known
  EXPECT_EQ(parsed(statusOf(app, c))["status"], "done");
  app.clock.advance(std::chrono::seconds(1));
  vq::expirePending(app.receiveContext, app.clock.now());
  for (const auto& gone : {c, d}) EXPECT_EQ(statusOf(app, gone), errorOf("unknown upload"));
  for (const auto& kept : {a, b}) EXPECT_EQ(parsed(statusOf(app, kept))["status"], "approved");
  // The finished job, retried with its key after its record went, is answered from its receipt.
  EXPECT_EQ(post(app, "/api/upload/finish?id=" + c, "", key).body, doneReply);
  auto again = parsed(startFrom(app, kFlooder, "c.txt", 3, "browser-1", key));
  EXPECT_EQ(again["status"], "done");
  EXPECT_EQ(again["sha256"], sha256Hex("abc"));
  EXPECT_FALSE(vq::test::exists(t.receiveDir() + "/c (1).txt"));

  app.clock.advance(vq::kIdleUploadKept);
  vq::expirePending(app.receiveContext, app.clock.now());
  for (const auto& gone : {a, b}) EXPECT_EQ(statusOf(app, gone), errorOf("unknown upload"));
  EXPECT_EQ(readAll(part(t, "a.bin", a)), "01234");     // bytes that arrived stay
  EXPECT_FALSE(vq::test::exists(part(t, "b.bin", b)));  // the empty partial file goes
  // A chunk for the forgotten upload is told to start again; the start goes on from the disk.
  EXPECT_EQ(post(app, "/api/upload/chunk?id=" + a + "&offset=5", "56789").body,
            errorOf("unknown upload, call start again"));
  auto resumed = parsed(startFrom(app, kFlooder, "a.bin", 10));
  EXPECT_EQ(resumed["id"], a);
  EXPECT_EQ(resumed["status"], "approved");
  EXPECT_EQ(resumed["received"], 5);
  EXPECT_EQ(resumed["receivedSha256"], sha256Hex("01234"));
  EXPECT_EQ(post(app, "/api/upload/chunk?id=" + a + "&offset=5", "56789").body, "{\"received\":10}\n");
  auto finished = parsed(post(app, "/api/upload/finish?id=" + a, "", {{"Repr-Digest", sha256Field("0123456789")}}));
  EXPECT_EQ(finished["sha256"], sha256Hex("0123456789"));
  EXPECT_EQ(readAll(t.receiveDir() + "/a.bin"), "0123456789");
}

// A record whose chunk is being written is in use, however long ago it was last started.
TEST(SenderBounds, AnUploadTakingAChunkIsNotPruned) {
  TestApp t(autoAccepting());
  t.app().clock.freeze();
  HttpClient c(t.port());
  const std::string id = start(c, "slow.bin", 10);
  HttpClient slow(t.port());
  slow.sendRaw("POST /api/upload/chunk?id=" + id +
               "&offset=0 HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  ASSERT_EQ(slow.readUntil(interim, std::chrono::seconds(30)), interim);
  t.app().clock.advance(vq::kIdleUploadKept * 2);
  vq::expirePending(t.app().receiveContext, t.app().clock.now());
  slow.sendRaw("0123456789");
  EXPECT_EQ(slow.readResponse().body, "{\"received\":10}\n");
  EXPECT_EQ(parsed(finish(c, id))["status"], "done");
}

// The receive folder deleted while the program runs is made again at the next start (or approval)
// and the console says so once; the upload lands in it.
TEST(SenderBounds, AReceiveFolderDeletedWhileRunningIsMadeAgain) {
  for (bool autoAccept : {true, false}) {
    SCOPED_TRACE(autoAccept ? "approved at start" : "approved by the user");
    TestApp t(vq::test::offline("TEST-PC", autoAccept));
    vq::App& app = t.app();
    const std::string dir = app.settings.getReceiveDir();
    std::filesystem::remove_all(vq::test::utf8Path(dir));
    ASSERT_FALSE(vq::test::exists(dir));
    auto started = startFrom(app, kFlooder, "sub/back.txt", 4);
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = parsed(started)["id"];
    if (!autoAccept) {
      std::filesystem::remove_all(vq::test::utf8Path(dir));  // gone again while it waits
      ASSERT_EQ(callFront(app, "POST", "/api/pending/approve", vq::test::actionBody("file", id)).status, 200);
    }
    EXPECT_EQ(post(app, "/api/upload/chunk?id=" + id + "&offset=0", "back").body, "{\"received\":4}\n");
    EXPECT_EQ(parsed(post(app, "/api/upload/finish?id=" + id))["status"], "done");
    EXPECT_EQ(readAll(dir + "/sub/back.txt"), "back");
    const std::string line = "The receive folder was missing and has been created again: " + dir;
    auto lines = t.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), autoAccept ? 1 : 2);
  }
}
