// The upload protocol over real HTTP: a TestApp's server on a loopback port, real files.
#include "receive/uploads.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/app.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "receive/paths.h"
#include "support/digests.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/json_reply.h"
#include "support/test_app.h"
#include "support/upload_client.h"

using vq::test::ClientResponse;
using vq::test::HttpClient;
using vq::test::TestApp;
using vq::test::callFront;
using vq::test::readAll;
using namespace vq::test::upload_client;

// The expected ids are fixed strings because the id is part of the partial file's name. If the
// hashed input changed, a returning sender would get a different id and no longer find the bytes
// already held.
TEST(Uploads, UploadIdIsTheDigestOfKeyPathAndSize) {
  // Digests computed with sha256sum.
  EXPECT_EQ(vq::uploadID("id:browser-1", "trip/a.jpg", 1048576), "bc303ab958d5d5fd");
  // A key made from an address, a name with non-ASCII UTF-8 bytes and a size of zero go through
  // the same digest.
  EXPECT_EQ(vq::uploadID("ip:192.168.1.20", "caf\xc3\xa9.txt", 0), "0dc2140abde139cf");
}

// Takes one upload through start, chunks, finish, cancel and a second start. The steps build on
// each other: each expectation relies on the bytes, record and files left by the ones before it,
// so they cannot be reordered.
TEST(Uploads, WholeProtocolWithAutoAccept) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  // When both are given, relPath decides and name is ignored. The spaces around the sender's name
  // are there to be trimmed: the console line and the history entry further down both say "Rina".
  auto r = c.post("/api/upload/start",
                  R"({"name":"ignored.txt","relPath":"trip/a.txt","size":10,"senderName":" Rina ","senderId":"b1"})");
  const std::string id = vq::uploadID("id:b1", "trip/a.txt", 10);
  // The body is compared as a whole string, so the order of the keys and the closing line feed are
  // part of what is checked.
  EXPECT_EQ(r.body, "{\"approvalTimeoutSec\":120,\"id\":\"" + id + "\",\"received\":0,\"status\":\"approved\"}\n");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(readAll(part(t, "trip/a.txt", id)), "");

  EXPECT_EQ(chunk(c, id, 0, "01234").body, "{\"received\":5}\n");
  // A repeated start resumes: same id, the bytes already held.
  auto again = parsed(c.post("/api/upload/start", R"({"relPath":"trip/a.txt","size":10,"senderId":"b1"})"));
  EXPECT_EQ(again["id"], id);
  EXPECT_EQ(again["received"], 5);
  // The name stays empty until finish has settled what the file is called in the receive folder.
  EXPECT_EQ(c.get("/api/upload/status?id=" + id).body,
            "{\"id\":\"" + id + "\",\"name\":\"\",\"received\":5,\"size\":10,\"status\":\"approved\"}\n");

  // Offsets below and above the partial file's size write nothing.
  EXPECT_EQ(chunk(c, id, 3, "xx").body, "{\"received\":5,\"resync\":true}\n");
  // Offset 7 would leave a gap after the five bytes held, just as offset 3 would overwrite two of
  // them. The reply carries the true count, so the sender can go on from 5.
  EXPECT_EQ(chunk(c, id, 7, "xx").body, "{\"received\":5,\"resync\":true}\n");
  EXPECT_EQ(readAll(part(t, "trip/a.txt", id)), "01234");

  // A chunk that brings more than remains is written up to the size; the connection goes on.
  EXPECT_EQ(chunk(c, id, 5, "56789EXTRA-BYTES").body, "{\"received\":10}\n");
  // Sixteen bytes arrived with room for 10 - 5 = 5, so "56789" was kept and the eleven after it
  // were dropped.
  EXPECT_EQ(readAll(part(t, "trip/a.txt", id)), "0123456789");

  // The receiver's own SHA-256 of the file (sha256sum of "0123456789").
  const std::string sha = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";
  EXPECT_EQ(finish(c, id).body, "{\"name\":\"a.txt\",\"ok\":true,\"sha256\":\"" + sha + "\",\"status\":\"done\"}\n");
  EXPECT_EQ(readAll(t.receiveDir() + "/trip/a.txt"), "0123456789");
  EXPECT_FALSE(exists(part(t, "trip/a.txt", id)));
  // The console line and the finish reply give the bare file name, while the history entry below
  // keeps the folder, "trip/a.txt".
  EXPECT_EQ(t.lines().back(), "Received: a.txt (10 bytes) from Rina");
  auto history = t.app().history.list();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Kind, "file");
  EXPECT_EQ(history[0].Name, "trip/a.txt");
  EXPECT_EQ(history[0].Size, 10);
  EXPECT_EQ(history[0].From, "Rina");

  // The partial file is gone by now, so received reads 0 although the upload is done; status and
  // sha256 are what tell a sender that it succeeded.
  EXPECT_EQ(c.get("/api/upload/status?id=" + id).body, "{\"id\":\"" + id +
                                                           "\",\"name\":\"a.txt\",\"received\":0,\"sha256\":\"" + sha +
                                                           "\",\"size\":10,\"status\":\"done\"}\n");
  // The record outlives the finish, so a repeat is refused for its status (403) and not as an
  // unknown upload (404).
  auto twice = finish(c, id);
  EXPECT_EQ(twice.status, 403);
  EXPECT_EQ(twice.body, "{\"error\":\"not approved: done\"}\n");
  auto late = chunk(c, id, 0, "0123456789");
  EXPECT_EQ(late.status, 403);
  EXPECT_EQ(late.header("Content-Type"), "application/json; charset=utf-8");
  // Unlike the finish refusal above, this body has no line feed at its end and carries the status
  // as a field of its own.
  EXPECT_EQ(late.body, "{\"error\":\"not approved\",\"status\":\"done\"}");

  // Cancel after done keeps the file; the next start resets the record and finishes under a new name.
  EXPECT_EQ(c.post("/api/upload/cancel?id=" + id).body, "{\"ok\":true,\"status\":\"cancelled\"}\n");
  EXPECT_EQ(readAll(t.receiveDir() + "/trip/a.txt"), "0123456789");
  auto reset = parsed(c.post("/api/upload/start", R"({"relPath":"trip/a.txt","size":10,"senderId":"b1"})"));
  EXPECT_EQ(reset["status"], "approved");
  EXPECT_EQ(reset["received"], 0);
  // Key, path and size are unchanged, so the restarted upload has the same id and the old variable
  // still serves.
  EXPECT_EQ(chunk(c, id, 0, "abcdefghij").body, "{\"received\":10}\n");
  // "a.txt" is still in the folder, so the new file gets a number before its extension instead of
  // replacing it.
  EXPECT_EQ(parsed(finish(c, id))["name"], "a (1).txt");
  EXPECT_EQ(readAll(t.receiveDir() + "/trip/a (1).txt"), "abcdefghij");
  // The list holds the newest entry first, so front() is the second upload.
  EXPECT_EQ(t.app().history.list().front().Name, "trip/a (1).txt");
}

// A body in chunked transfer coding cannot go straight from socket to file; it takes the
// copy buffer, with the same limit.
TEST(Uploads, ChunkedTransferBodyIsCopiedUpToTheSize) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  std::string id = start(c, "coded.bin", 300000);
  std::string a(200000, 'a'), b(150000, 'b');
  // Transfer coding gives each chunk's length in hexadecimal: 200000 is sent as 30d40 and 150000
  // as 249f0.
  auto hex = [](std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return std::string(buf);
  };
  c.sendRaw("POST /api/upload/chunk?id=" + id + "&offset=0 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
            hex(a.size()) + "\r\n" + a + "\r\n" + hex(b.size()) + "\r\n" + b + "\r\n0\r\n\r\n");
  EXPECT_EQ(c.readResponse().body, "{\"received\":300000}\n");
  // The two coded chunks bring 350000 bytes for a size of 300000, so the cut falls inside the
  // second one, after 300000 - 200000 = 100000 of its bytes.
  EXPECT_EQ(readAll(part(t, "coded.bin", id)), a + b.substr(0, 100000));
  EXPECT_EQ(parsed(finish(c, id))["status"], "done");  // the connection carried on
}

TEST(Uploads, EmptyFileNeedsNoChunk) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  std::string id = start(c, "empty.txt", 0);
  EXPECT_EQ(parsed(finish(c, id))["status"], "done");
  EXPECT_TRUE(exists(t.receiveDir() + "/empty.txt"));
  EXPECT_EQ(t.app().history.list().front().Size, 0);

  // Its partial file is made again when it went missing.
  std::string id2 = start(c, "gone.txt", 0);
  // Only an empty upload can be rebuilt from nothing. With a size above zero, finish answers 404
  // for a missing partial file, as FinishOfAnIncompleteFileSaysHowFar checks.
  ASSERT_TRUE(vq::platform::removeFile(part(t, "gone.txt", id2)));
  EXPECT_EQ(parsed(finish(c, id2))["name"], "gone.txt");
  EXPECT_EQ(readAll(t.receiveDir() + "/gone.txt"), "");
}

TEST(Uploads, PendingUploadTakesNoBytesUntilApproved) {
  TestApp t;
  HttpClient c(t.port());
  const std::string id = vq::uploadID("id:browser-1", "p.bin", 6);
  vq::test::writeAll(part(t, "p.bin", id), "abc");  // left by an earlier run

  auto r = parsed(c.post("/api/upload/start", startBody("p.bin", 6)));
  EXPECT_EQ(r["status"], "pending");
  EXPECT_EQ(r["received"], 3);
  EXPECT_EQ(r["approvalTimeoutSec"], 120);
  auto refused = chunk(c, id, 3, "def");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "{\"error\":\"not approved\",\"status\":\"pending\"}");
  EXPECT_EQ(finish(c, id).body, "{\"error\":\"not approved: pending\"}\n");

  // Trusting the sender later does not re-decide a pending upload.
  t.app().trust.trustKey("id:browser-1", "127.0.0.1");
  EXPECT_EQ(start(c, "p.bin", 6, "browser-1", "pending"), id);
  EXPECT_EQ(readAll(part(t, "p.bin", id)), "abc");

  approve(t.app(), id);
  EXPECT_EQ(chunk(c, id, 3, "def").body, "{\"received\":6}\n");
  EXPECT_EQ(parsed(finish(c, id))["status"], "done");
  EXPECT_EQ(readAll(t.receiveDir() + "/p.bin"), "abcdef");
}

TEST(Uploads, FinishOfAnIncompleteFileSaysHowFar) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  std::string id = start(c, "half.bin", 200);
  chunk(c, id, 0, std::string(100, 'h'));
  auto r = finish(c, id);
  // A short file is a conflict the sender can mend by sending the rest, so it gets 409; once the
  // partial file is gone, the same request gets 404.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"incomplete: 100 of 200 bytes\"}\n");
  ASSERT_TRUE(vq::platform::removeFile(part(t, "half.bin", id)));
  r = finish(c, id);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":\"partial file missing\"}\n");
}

TEST(Uploads, BadRequestsGetTheirMessages) {
  TestApp t(autoAccepting(false));
  const std::string peer = "192.168.1.20:5000";  // every upload route is open to the network
  // A real id, so that the rows using it fail for their method or their repeated parameter and not
  // because the upload is unknown.
  std::string known;
  {
    auto r = callFront(t.app(), "POST", "/api/upload/start", startBody("k.bin", 4), peer);
    known = vq::json::parseOnly(r.body).value()["id"];
  }
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  };
  // Rows with two faults fix the order of the checks: "../x" with size -1 is a bad name, not a bad
  // size. 4611686018427387904 is 2^62, a valid size that no disk has room for, while the offset
  // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds. "%2B1" decodes to
  // "+1", which passes as an offset and fails only at the id. Where id is given twice the first
  // counts, so "x" is looked up.
  const Case cases[] = {
      {"GET", "/api/upload/start", "", 405, "POST only"},
      {"POST", "/api/upload/start", "not json", 400, "bad request"},
      {"POST", "/api/upload/start", R"({"relPath":"a.txt","size":"5"})", 400, "bad request"},
      {"POST", "/api/upload/start", R"({"relPath":"","name":""})", 400, "bad file name"},
      {"POST", "/api/upload/start", R"({"relPath":"../../x.txt","size":1})", 400, "bad file name"},
      {"POST", "/api/upload/start", R"({"relPath":"/./","name":"ignored"})", 400, "bad file name"},
      {"POST", "/api/upload/start", R"({"relPath":"../x","size":-1})", 400, "bad file name"},
      {"POST", "/api/upload/start", R"({"relPath":"a.txt","size":-1})", 400, "bad size"},
      {"POST", "/api/upload/start", R"({"relPath":"a.txt","size":4611686018427387904})", 507,
       "not enough free disk space on the receiving PC"},
      {"GET", "/api/upload/chunk?id=x&offset=0", "", 405, "POST only"},
      {"POST", "/api/upload/chunk?id=x", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?offset=0", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?id=&offset=0", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?id=x&offset=-1", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?id=x&offset=abc", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?id=x&offset=", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?id=x&offset=1.5", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?id=x&offset=+1", "", 400, "bad id/offset"},  // "+" is a space in a query
      {"POST", "/api/upload/chunk?id=x&offset=9223372036854775808", "", 400, "bad id/offset"},
      {"POST", "/api/upload/chunk?id=x&offset=%2B1", "", 404, "unknown upload, call start again"},
      {"POST", "/api/upload/chunk?id=x&offset=0&id=" + known, "", 404, "unknown upload, call start again"},
      {"GET", "/api/upload/status?id=x", "", 404, "unknown upload"},
      {"POST", "/api/upload/status", "", 404, "unknown upload"},
      {"GET", "/api/upload/finish?id=" + known, "", 405, "POST only"},
      {"POST", "/api/upload/finish?id=x", "", 404, "unknown upload, call start again"},
      {"GET", "/api/upload/cancel?id=" + known, "", 405, "POST only"},
      {"POST", "/api/upload/cancel?id=x", "", 404, "unknown upload"},
  };
  for (const auto& c : cases) {
    // The peer address is handed in with the request, which lets the test speak as a device on the
    // network instead of over loopback.
    auto r = callFront(t.app(), c.method, c.target, c.body, peer);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.method << " " << c.target << " " << c.body;
  }
  // A size of 0 is never refused for space, and a name is taken when the path is empty.
  auto r = callFront(t.app(), "POST", "/api/upload/start", R"({"relPath":"","name":"n.txt","size":0})", peer);
  EXPECT_EQ(r.status, 200);
  // Without a browser id the key is the peer's address with the port left off.
  EXPECT_TRUE(exists(vq::partialPath(t.receiveDir() + "/n.txt", vq::uploadID("ip:192.168.1.20", "n.txt", 0))));
}

TEST(Uploads, SendersAndSizesMakeSeparateUploads) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  std::string a = start(c, "a.jpg", 4, "phone");
  std::string b = start(c, "a.jpg", 4, "laptop");
  std::string bigger = start(c, "a.jpg", 5, "phone");
  EXPECT_NE(a, b);
  EXPECT_NE(a, bigger);
  // Both partial files lie in the same folder under the same target name, kept apart by the id in
  // their names.
  chunk(c, a, 0, "AAAA");
  chunk(c, b, 0, "BBBB");
  // The plain name goes to whichever upload finishes first, not to the one that started first.
  EXPECT_EQ(parsed(finish(c, a))["name"], "a.jpg");
  EXPECT_EQ(parsed(finish(c, b))["name"], "a (1).jpg");
  EXPECT_EQ(readAll(t.receiveDir() + "/a.jpg"), "AAAA");
  EXPECT_EQ(readAll(t.receiveDir() + "/a (1).jpg"), "BBBB");
}

TEST(Uploads, AnUploadKeyedByAddressAnswersOnlyThatAddress) {
  TestApp t(autoAccepting());
  auto& app = t.app();
  const std::string owner = "192.168.1.20:5000", other = "192.168.1.66:6000";
  // No browser id: the key, and so the id, follow from the address, path and size alone.
  auto started = callFront(app, "POST", "/api/upload/start", R"({"relPath":"x.bin","size":3})", owner);
  std::string id = vq::json::parseOnly(started.body).value()["id"];
  EXPECT_EQ(id, vq::uploadID("ip:192.168.1.20", "x.bin", 3));
  struct Case {
    std::string method, target, body, reply;
  };
  // Another address gets the same answer as for an id that does not exist, so the reply does not
  // reveal that the upload is there.
  std::vector<Case> fromOther = {
      {"GET", "/api/upload/status?id=" + id, "", R"({"error":"unknown upload"})"},
      {"POST", "/api/upload/chunk?id=" + id + "&offset=0", "EVL", R"({"error":"unknown upload, call start again"})"},
      {"POST", "/api/upload/finish?id=" + id, "", R"({"error":"unknown upload, call start again"})"},
      {"POST", "/api/upload/cancel?id=" + id, "", R"({"error":"unknown upload"})"},
  };
  for (const auto& c : fromOther) {
    auto r = callFront(app, c.method, c.target, c.body, other);
    EXPECT_EQ(r.status, 404) << c.target;
    EXPECT_EQ(r.body, c.reply + "\n") << c.target;
  }
  // The sender itself is served as before, from any port.
  EXPECT_EQ(callFront(app, "POST", "/api/upload/chunk?id=" + id + "&offset=0", "abc", "192.168.1.20:5001").body,
            "{\"received\":3}\n");
  // This success also shows that the finish and cancel sent from the other address changed
  // nothing.
  EXPECT_EQ(callFront(app, "POST", "/api/upload/finish?id=" + id, "", owner).status, 200);
  EXPECT_EQ(readAll(t.receiveDir() + "/x.bin"), "abc");
  // An upload keyed by a browser id is served whoever presents its id.
  auto byId = callFront(app, "POST", "/api/upload/start", startBody("y.bin", 1, "browser-9"), owner);
  std::string id2 = vq::json::parseOnly(byId.body).value()["id"];
  EXPECT_EQ(callFront(app, "GET", "/api/upload/status?id=" + id2, "", other).status, 200);
}

TEST(Uploads, ReceiveFolderChangeMovesTheNextChunk) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  std::string top = start(c, "top.bin", 6);
  std::string deep = start(c, "sub/deep.bin", 6);
  chunk(c, top, 0, "abc");
  chunk(c, deep, 0, "abc");

  // Clean in the system's own syntax, as the settings route hands it over.
  std::string moved = vq::fspath::join(t.dir().path(), "moved");
  ASSERT_TRUE(vq::fspath::mkdirAll(moved).ok());
  // The partial file's place follows the current receive folder at each chunk; it is not fixed
  // when the upload starts.
  t.app().settings.apply("TEST-PC", true, &moved);

  // The new folder holds nothing for this upload, so offset 3 is measured against an empty file
  // and the sender is sent back to 0.
  EXPECT_EQ(chunk(c, top, 3, "def").body, "{\"received\":0,\"resync\":true}\n");
  EXPECT_EQ(readAll(vq::partialPath(moved + "/top.bin", top)), "");
  // A chunk does not create folders: "sub" was made under the old receive folder and is missing in
  // the new one, so the file cannot be opened.
  auto r = chunk(c, deep, 3, "def");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"could not open file\"}\n");
}

TEST(Uploads, StalledChunkBodyHoldsUpNoReader) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  std::string id = start(c, "slow.bin", 1000);

  HttpClient stalled(t.port());
  stalled.sendRaw("POST /api/upload/chunk?id=" + id +
                  "&offset=0 HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\n");
  // "100 Continue" comes when the handler starts reading the body, that is inside the copy.
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // Waiting for this line makes sure the copy is under way. Without it the queries below could run
  // before the chunk began and prove nothing.
  ASSERT_EQ(stalled.readUntil(interim, std::chrono::seconds(30)), interim);
  stalled.sendRaw(std::string(10, 's'));

  // The status query answers while the body stalls (a blocked one would time out here).
  auto status = parsed(c.get("/api/upload/status?id=" + id));
  EXPECT_EQ(status["status"], "approved");
  {
    // The block lets go of the mutex before the second chunk runs; holding it until the join could
    // block a handler that needs it.
    auto u = t.app().uploads.getUpload(id);
    vq::LockGuard lock(u->mu);  // what the pending list and approvals take
    EXPECT_EQ(u->status, vq::TransferStatus::Approved);
  }

  // A second chunk waits for the first and is then measured against what the first left.
  ClientResponse second;
  // The second chunk needs its own thread because it may block until the shutdown below ends the
  // first. If it arrives only after that, it finds the same ten bytes, so the result does not
  // depend on timing.
  std::thread other([&] {
    HttpClient c2(t.port());
    second = chunk(c2, id, 0, std::string(1000, 'x'));
  });
  stalled.shutdown();  // the sender goes away mid-body
  other.join();
  EXPECT_EQ(second.body, "{\"received\":10,\"resync\":true}\n");
  EXPECT_EQ(readAll(part(t, "slow.bin", id)), std::string(10, 's'));
}

TEST(Uploads, IdleChunkBodyFailsAndKeepsItsBytes) {
  TestApp t(autoAccepting());
  // Set before the chunk is sent. The stalled connection stays open, so it is this limit that ends
  // the wait.
  t.app().uploads.setChunkIdleLimit(std::chrono::milliseconds(300));
  HttpClient c(t.port());
  const std::int64_t size = 1 << 20, sent = 300 * 1024;
  std::string id = start(c, "idle.bin", size);
  HttpClient stalled(t.port());
  stalled.sendRaw("POST /api/upload/chunk?id=" + id + "&offset=0 HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                  std::to_string(size) + "\r\n\r\n" + std::string(sent, 'i'));
  auto r = stalled.readResponse();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"write failed\"}\n");
  // The 307200 bytes that came before the silence all count, so the sender has 1048576 - 307200 =
  // 741376 left to send.
  EXPECT_EQ(parsed(c.get("/api/upload/status?id=" + id))["received"], sent);
  EXPECT_EQ(chunk(c, id, sent, std::string(size - sent, 'j')).body, "{\"received\":1048576}\n");
}

TEST(Uploads, FinishesOfOneNameAtOnceKeepBothFiles) {
  TestApp t(autoAccepting());
  // Which finish comes first is up to the scheduler, so several rounds with fresh names give the
  // two more chances to collide.
  for (int round = 0; round < 5; ++round) {
    std::string name = "same" + std::to_string(round) + ".txt";
    HttpClient c(t.port());
    std::string a = start(c, name, 3, "phone");
    std::string b = start(c, name, 3, "laptop");
    chunk(c, a, 0, "aaa");
    chunk(c, b, 0, "bbb");
    std::string nameA, nameB;
    std::thread ta([&] {
      HttpClient ca(t.port());
      nameA = parsed(finish(ca, a)).value("name", "");
    });
    std::thread tb([&] {
      HttpClient cb(t.port());
      nameB = parsed(finish(cb, b)).value("name", "");
    });
    ta.join();
    tb.join();
    std::string stem = "same" + std::to_string(round);
    // Either sender may get the plain name, hence a set. Had both been given the same name, the
    // set would hold one element and the comparison would fail.
    EXPECT_EQ((std::set<std::string>{nameA, nameB}), (std::set<std::string>{stem + ".txt", stem + " (1).txt"}));
    // Each reply's name must lead to that sender's own bytes, which shows that neither file
    // replaced the other.
    EXPECT_EQ(readAll(t.receiveDir() + "/" + nameA), "aaa");
    EXPECT_EQ(readAll(t.receiveDir() + "/" + nameB), "bbb");
  }
}

// The disk under the receive folder sets how long a name may be, not the system alone: 150
// Bengali letters are 150 UTF-16 units, which NTFS takes, but 450 bytes, which a share of a
// Linux disk (and Wine on ext4) will not hold. Such a name is cut to what the disk holds, on a
// character boundary, keeping its extension; a name the disk holds stays whole.
TEST(Uploads, NamesAreFittedToTheDiskUnderTheReceiveFolder) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  auto folder = vq::platform::openBelow(t.receiveDir(), "", nullptr);
  ASSERT_TRUE(folder.ok()) << folder.error();
  const vq::NameMeasure measure = vq::nameMeasureIn(*folder);
  std::string bengali;
  for (int i = 0; i < 150; ++i) bengali += "\xe0\xa6\x95";
  struct Case {
    std::string sent, ext;
    bool whole;  // the disk holds it as it is
  };
  const Case cases[] = {
      {bengali + ".pdf", ".pdf", measure == vq::NameMeasure::Utf16Units},
      {"trip/" + bengali + ".jpg", ".jpg", measure == vq::NameMeasure::Utf16Units},
      {std::string(190, 'a') + ".pdf", ".pdf", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sent);
    const std::string folderPart = k.sent.starts_with("trip/") ? "trip/" : "";
    const std::string id = start(c, k.sent, 5);
    EXPECT_EQ(chunk(c, id, 0, "hello").body, "{\"received\":5}\n");
    auto done = finish(c, id);
    ASSERT_EQ(done.status, 200) << done.body;
    const std::string name = parsed(done).value("name", "");
    EXPECT_TRUE(name.ends_with(k.ext)) << name;
    EXPECT_LE(vq::nameLength(name, measure), vq::kMaxNameLength);
    if (k.whole) {
      EXPECT_EQ(folderPart + name, k.sent);
    } else {
      EXPECT_LT(name.size(), k.sent.size() - folderPart.size());
      EXPECT_TRUE(name.starts_with("\xe0\xa6\x95")) << name;
    }
    EXPECT_EQ(readAll(t.receiveDir() + "/" + folderPart + name), "hello");
    EXPECT_EQ(t.app().history.list().front().Name, folderPart + name);
  }
}

// Chunk bodies that stop half-way, from devices holding several connections each, hold no chunk
// writer while they stop, and give their places to newcomers once they have stalled; their
// halves stay in their partial files. A chunk that pauses, from a device of its own, goes on when
// its bytes come and arrives whole and verified.
TEST(Uploads, ChunksStalledHalfWayHoldNoWriterAndGiveWayToNewcomers) {
  using namespace std::chrono_literals;
  vq::test::TestAppOptions o = autoAccepting();
  o.server.maxConnections = 8;
  o.server.maxConnectionsPerAddress = 4;
  o.server.crowdedHeadTimeout = o.server.headTimeout;
  o.server.stalledAfter = 300ms;
  TestApp t(std::move(o));
  t.app().uploads.setRingPatience(50ms);
  const std::int64_t size = 1 << 20, half = size / 2;
  auto received = [&](HttpClient& c, const std::string& id) {
    return parsed(c.get("/api/upload/status?id=" + id))["received"].get<std::int64_t>();
  };
  auto chunkHead = [&](const std::string& id, const std::string& more) {
    return "POST /api/upload/chunk?id=" + id +
           "&offset=0 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n" + more + "\r\n";
  };
  struct Stalled {
    std::unique_ptr<HttpClient> c;
    std::string rel, id;
  };
  std::vector<Stalled> flood;
  int n = 0;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"}) {
    auto c = std::make_unique<HttpClient>(t.port(), "127.0.0.1", from);
    const std::string rel = "stall" + std::to_string(n) + ".bin";
    std::string id = start(*c, rel, size, "flood" + std::to_string(n++));
    c->sendRaw(chunkHead(id, "") + std::string(half, 'h'));
    flood.push_back({std::move(c), rel, id});
  }
  HttpClient look(t.port(), "127.0.0.1", "127.0.0.9");
  EXPECT_TRUE(vq::test::eventually(10s, [&] {
    for (auto& s : flood) {
      if (received(look, s.id) != half) return false;
    }
    return t.app().uploads.writers().lent() == 0;
  })) << "every stalled chunk wrote its half and let its writer go";

  // A chunk that pauses, from a device of its own: nothing of it is lost.
  std::string data(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 97 + i / 11) & 0xff);
  HttpClient paused(t.port(), "127.0.0.1", "127.0.0.5");
  std::string id = start(paused, "paused.bin", size, "paused");
  paused.sendRaw(chunkHead(id, "Content-Digest: " + vq::test::sha256Field(data) + "\r\n") + data.substr(0, half));
  EXPECT_TRUE(
      vq::test::eventually(10s, [&] { return received(look, id) == half && t.app().uploads.writers().lent() == 0; }));
  paused.sendRaw(data.substr(half));
  EXPECT_EQ(paused.readResponse().body, "{\"received\":1048576}\n");
  EXPECT_EQ(parsed(finish(paused, id))["sha256"], vq::test::sha256Hex(data));

  // All eight places are taken: each newcomer is answered in the place of a stalled chunk.
  std::vector<std::unique_ptr<HttpClient>> newcomers;
  for (int i = 0; i < 3; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    EXPECT_TRUE(vq::test::eventually(20s, [&] {
      auto c = std::make_unique<HttpClient>(t.port(), "127.0.0.1", from);
      if (c->get("/api/info").status != 200) return false;
      newcomers.push_back(std::move(c));
      return true;
    })) << from;
  }
  int cut = 0;
  for (auto& s : flood) {
    // A stalled chunk that made room was shut down before its newcomer was answered.
    if (s.c->waitClosed(200ms)) ++cut;
    EXPECT_EQ(readAll(part(t, s.rel, s.id)), std::string(half, 'h')) << s.rel;
  }
  EXPECT_EQ(cut, 3);
}
