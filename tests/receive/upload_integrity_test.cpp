// Verified, exactly-once uploads over real HTTP: chunk and file digests, the receiver's own digest
// of every partial file, and jobs whose lost finish reply is retried with their key.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "platform/time.h"
#include "receive/paths.h"
#include "receive/receipts.h"
#include "receive/uploads.h"
#include "support/digests.h"
#include "support/eventually.h"
#include "support/upload_client.h"

using vq::test::ClientResponse;
using vq::test::HttpClient;
using vq::test::TestApp;
using vq::test::jobKey;
using vq::test::readAll;
using vq::test::sha256Field;
using vq::test::sha256Hex;
using namespace vq::test::upload_client;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

ClientResponse chunkWith(HttpClient& c, const std::string& id, std::int64_t offset, const std::string& data,
                         Headers headers) {
  headers.emplace_back("Content-Type", "application/octet-stream");
  return c.request("POST", "/api/upload/chunk?id=" + id + "&offset=" + std::to_string(offset), data, headers);
}

ClientResponse finishWith(HttpClient& c, const std::string& id, const Headers& headers) {
  return c.request("POST", "/api/upload/finish?id=" + id, "", headers);
}

ClientResponse startWith(HttpClient& c, const std::string& relPath, std::int64_t size, const Headers& headers,
                         bool restart = false) {
  vq::json::Value v = vq::json::parseOnly(startBody(relPath, size)).value();
  if (restart) v["restart"] = true;
  Headers h = headers;
  h.emplace_back("Content-Type", "application/json");
  return c.request("POST", "/api/upload/start", vq::json::dump(v), h);
}

// The receiver's running hash of an upload checked against the bytes on disk: where it stands
// and what it says. A state that went wrong while it seemed current would give a wrong digest
// at the finish without ever reading the file again.
void expectHashAt(TestApp& t, const std::string& id, const std::string& onDisk) {
  auto u = t.app().uploads.getUpload(id);
  ASSERT_TRUE(u);
  vq::LockGuard lock(u->writeMu);
  EXPECT_EQ(u->hash.at, static_cast<std::int64_t>(onDisk.size()));
  auto d = u->hash.state.digest();
  EXPECT_EQ(vq::hexLower(d.data(), d.size()), sha256Hex(onDisk));
}

// Every regular file below the folder, as "/"-separated paths, partial files included.
// The files a user sees in dir. Windows keeps the mark of a file that came from the network in
// a stream of the file, which Wine, having no streams, stores as a file "name:Zone.Identifier"
// beside it: not a file of its own to the user.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(vq::test::utf8Path(dir))) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), vq::test::utf8Path(dir)).generic_string();
    if (!rel.ends_with(":Zone.Identifier")) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Settings and receive folders that outlive one program: each App made on them is the
// program started again, with what the last one left (history, receipts, partial files).
struct SameFolders {
  vq::test::TempDir keep;
  // In the system's own syntax, as start-up hands the folders over.
  const std::string config = vq::fspath::join(keep.path(), "config/config.json");
  const std::string recv = vq::fspath::join(keep.path(), "recv");
  SameFolders() { (void)vq::fspath::mkdirAll(recv); }
  vq::test::TestAppOptions options() const {
    vq::test::TestAppOptions o = autoAccepting();
    o.configPath = config;
    o.receiveDir = recv;
    o.load = true;
    return o;
  }
};

}  // namespace

TEST(UploadIntegrity, ChunkDigestsRightWrongMalformedAndMissing) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  const std::string head = "0123", chunk = "4567";
  const std::string right = sha256Field(chunk), wrong = sha256Field("4568");
  struct Case {
    std::string name;
    Headers headers;
    std::string body;
    int status;
    std::string reply;
    std::string onDisk;  // the partial file afterwards
  };
  const std::string bad = "{\"error\":\"bad digest\"}\n";
  const std::string mismatch = "{\"error\":\"chunk digest mismatch\",\"received\":4}\n";
  const Case cases[] = {
      {"right", {{"Content-Digest", right}}, chunk, 200, "{\"received\":8}\n", head + chunk},
      {"wrong", {{"Content-Digest", wrong}}, chunk, 400, mismatch, head},
      {"digest of another body", {{"Content-Digest", right}}, "4560", 400, mismatch, head},
      {"missing", {}, chunk, 200, "{\"received\":8}\n", head + chunk},
      {"other algorithms only",
       {{"Content-Digest", "md5=:AAAA:, unixsum=30"}},
       chunk,
       200,
       "{\"received\":8}\n",
       head + chunk},
      {"beside other algorithms, on two lines",
       {{"Content-Digest", "md5=:AAAA:"}, {"Content-Digest", right}},
       chunk,
       200,
       "{\"received\":8}\n",
       head + chunk},
      {"a wrong second sha-256 wins",
       {{"Content-Digest", right}, {"Content-Digest", wrong}},
       chunk,
       400,
       mismatch,
       head},
      {"short", {{"Content-Digest", "sha-256=:AAAA:"}}, chunk, 400, bad, head},
      {"not a dictionary", {{"Content-Digest", "sha-256=" + sha256Hex(chunk)}}, chunk, 400, bad, head},
      {"upper-case key", {{"Content-Digest", "SHA-256=" + right.substr(8)}}, chunk, 400, bad, head},
      {"not a byte sequence", {{"Content-Digest", "sha-256"}}, chunk, 400, bad, head},
      // A body longer than what remains: all of it is checked, only the file's bytes written.
      {"body past the size",
       {{"Content-Digest", sha256Field(chunk + "XYZ")}},
       chunk + "XYZ",
       200,
       "{\"received\":8}\n",
       head + chunk},
      {"digest of the written part only", {{"Content-Digest", right}}, chunk + "XYZ", 400, mismatch, head},
  };
  int n = 0;
  for (const auto& k : cases) {
    std::string rel = "case" + std::to_string(n++) + ".bin";
    std::string id = start(c, rel, 8);
    ASSERT_EQ(chunkWith(c, id, 0, head, {{"Content-Digest", sha256Field(head)}}).body, "{\"received\":4}\n");
    auto r = chunkWith(c, id, 4, k.body, k.headers);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.body, k.reply) << k.name;
    EXPECT_EQ(readAll(part(t, rel, id)), k.onDisk) << k.name;
    expectHashAt(t, id, k.onDisk);
    // The sender goes on from what the receiver holds, and the file ends whole.
    if (k.onDisk == head) {
      EXPECT_EQ(chunkWith(c, id, 4, chunk, {{"Content-Digest", right}}).body, "{\"received\":8}\n");
    }
    auto done = parsed(finish(c, id));
    EXPECT_EQ(done["sha256"], sha256Hex(head + chunk)) << k.name;
  }

  // The digest is looked at right after the id and offset, before the upload is.
  struct Early {
    std::string target;
    int status;
    std::string error;
  };
  const Early early[] = {
      {"/api/upload/chunk?id=nosuch&offset=0", 400, "bad digest"},
      {"/api/upload/chunk?id=nosuch&offset=-1", 400, "bad id/offset"},
  };
  for (const auto& e : early) {
    auto r = c.request("POST", e.target, chunk, {{"Content-Digest", "sha-256=:AAAA:"}});
    EXPECT_EQ(r.status, e.status) << e.target;
    EXPECT_EQ(r.body, "{\"error\":\"" + e.error + "\"}\n") << e.target;
  }
  // A chunk at another offset than the file's size is answered with the size; its digest is
  // not looked at because its body is not read.
  std::string id = start(c, "resync.bin", 8);
  EXPECT_EQ(chunkWith(c, id, 4, chunk, {{"Content-Digest", wrong}}).body, "{\"received\":0,\"resync\":true}\n");
}

// A checked chunk whose body stops coming leaves nothing of itself behind; an unchecked one
// keeps what arrived, as before.
TEST(UploadIntegrity, CheckedChunkCutShortIsCutBack) {
  TestApp t(autoAccepting());
  t.app().uploads.setChunkIdleLimit(std::chrono::milliseconds(300));
  HttpClient c(t.port());
  const std::int64_t size = 1 << 20;
  std::string data(size, 'd');
  std::string id = start(c, "cut.bin", size);
  ASSERT_EQ(chunkWith(c, id, 0, data.substr(0, 1000), {{"Content-Digest", sha256Field(data.substr(0, 1000))}}).body,
            "{\"received\":1000}\n");
  HttpClient stalled(t.port());
  stalled.sendRaw("POST /api/upload/chunk?id=" + id +
                  "&offset=1000 HTTP/1.1\r\nHost: x\r\nContent-Digest: " + sha256Field(data.substr(1000)) +
                  "\r\nContent-Length: " + std::to_string(size - 1000) + "\r\n\r\n" + data.substr(1000, 300 * 1024));
  auto r = stalled.readResponse();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"write failed\"}\n");
  EXPECT_EQ(readAll(part(t, "cut.bin", id)), data.substr(0, 1000));
  expectHashAt(t, id, data.substr(0, 1000));
  EXPECT_EQ(chunkWith(c, id, 1000, data.substr(1000), {{"Content-Digest", sha256Field(data.substr(1000))}}).body,
            "{\"received\":1048576}\n");
  EXPECT_EQ(parsed(finishWith(c, id, {{"Repr-Digest", sha256Field(data)}}))["sha256"], sha256Hex(data));
}

// With a writeback window of a few copy buffers, a chunk's first pieces are on their way to the
// disk (started, some waited for and dropped from the cache) before its digest is found wrong:
// the cut-back still leaves exactly the chunks before it, and the file sent again finishes whole.
TEST(UploadIntegrity, ChunkCutBackWhileItsWritebackIsUnderWay) {
  TestApp t(autoAccepting());
  t.app().uploads.setWriteWindowLimits({64 * 1024, 128 * 1024});
  HttpClient c(t.port());
  const std::int64_t mib = 1 << 20;
  std::string data(3 * mib, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  auto piece = [&](std::int64_t n) { return data.substr(static_cast<std::size_t>(n * mib), mib); };
  auto windowEnd = [&](const std::string& id) {
    auto u = t.app().uploads.getUpload(id);
    vq::LockGuard lock(u->writeMu);
    return u->window.end();
  };
  std::string id = start(c, "window.bin", 3 * mib);
  ASSERT_EQ(chunkWith(c, id, 0, piece(0), {{"Content-Digest", sha256Field(piece(0))}}).body,
            "{\"received\":1048576}\n");
  auto r = chunkWith(c, id, mib, piece(1), {{"Content-Digest", sha256Field(piece(2))}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"chunk digest mismatch\",\"received\":1048576}\n");
  EXPECT_EQ(readAll(part(t, "window.bin", id)), piece(0));
  expectHashAt(t, id, piece(0));
  EXPECT_EQ(windowEnd(id), mib);
  for (std::int64_t n = 1; n < 3; ++n) {
    ASSERT_EQ(chunkWith(c, id, n * mib, piece(n), {{"Content-Digest", sha256Field(piece(n))}}).body,
              "{\"received\":" + std::to_string((n + 1) * mib) + "}\n");
  }
  EXPECT_EQ(windowEnd(id), 3 * mib);
  r = finishWith(c, id, {{"Repr-Digest", sha256Field(data)}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parsed(r)["sha256"], sha256Hex(data));
  EXPECT_EQ(readAll(t.receiveDir() + "/window.bin"), data);
}

TEST(UploadIntegrity, FileDigestOnFinish) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  const std::string data = "the whole file";
  struct Case {
    std::string name;
    Headers headers;
    int status;
    std::string error;  // empty: finished
    bool verified;
  };
  const Case cases[] = {
      {"right", {{"Repr-Digest", sha256Field(data)}}, 200, "", true},
      {"right beside another algorithm", {{"Repr-Digest", "sha-512=:AAAA:, " + sha256Field(data)}}, 200, "", true},
      {"missing", {}, 200, "", false},
      {"no sha-256 member", {{"Repr-Digest", "md5=:AAAA:"}}, 200, "", false},
      {"wrong", {{"Repr-Digest", sha256Field(data + "!")}}, 400, "file digest mismatch", false},
      {"31 bytes", {{"Repr-Digest", "sha-256=:" + std::string(42, 'A') + ":"}}, 400, "bad digest", false},
      {"not a dictionary", {{"Repr-Digest", "sha-256:" + sha256Hex(data)}}, 400, "bad digest", false},
  };
  int n = 0;
  for (const auto& k : cases) {
    std::string rel = "file" + std::to_string(n++) + ".txt";
    std::string id = start(c, rel, static_cast<std::int64_t>(data.size()));
    ASSERT_EQ(chunk(c, id, 0, data).status, 200);
    std::size_t historyBefore = t.app().history.list().size();
    auto r = finishWith(c, id, k.headers);
    EXPECT_EQ(r.status, k.status) << k.name;
    if (k.error.empty()) {
      EXPECT_EQ(r.body,
                "{\"name\":\"" + rel + "\",\"ok\":true,\"sha256\":\"" + sha256Hex(data) + "\",\"status\":\"done\"}\n")
          << k.name;
      auto entry = t.app().history.list().front();
      EXPECT_EQ(entry.Verified, k.verified) << k.name;
      EXPECT_EQ(entry.Sha256, sha256Hex(data)) << k.name;
      EXPECT_EQ(c.get("/api/upload/status?id=" + id).body, "{\"id\":\"" + id + "\",\"name\":\"" + rel +
                                                               "\",\"received\":0,\"sha256\":\"" + sha256Hex(data) +
                                                               "\",\"size\":14,\"status\":\"done\"}\n")
          << k.name;
      continue;
    }
    // Nothing moved, nothing recorded: the partial file and the approval stay.
    EXPECT_EQ(r.body, "{\"error\":\"" + k.error + "\"}\n") << k.name;
    EXPECT_EQ(readAll(part(t, rel, id)), data) << k.name;
    EXPECT_FALSE(vq::test::exists(t.receiveDir() + "/" + rel)) << k.name;
    EXPECT_EQ(t.app().history.list().size(), historyBefore) << k.name;
    EXPECT_EQ(parsed(c.get("/api/upload/status?id=" + id))["status"], "approved") << k.name;
  }

  // After a mismatch the sender sends the file again from zero and it arrives.
  std::string id = start(c, "again.txt", static_cast<std::int64_t>(data.size()));
  chunk(c, id, 0, std::string(data.size(), 'x'));
  ASSERT_EQ(finishWith(c, id, {{"Repr-Digest", sha256Field(data)}}).status, 400);
  auto restarted = parsed(startWith(c, "again.txt", static_cast<std::int64_t>(data.size()), {}, true));
  EXPECT_EQ(restarted["received"], 0);
  EXPECT_FALSE(restarted.contains("receivedSha256"));
  EXPECT_EQ(readAll(part(t, "again.txt", id)), "");
  EXPECT_EQ(chunk(c, id, 0, data).body, "{\"received\":14}\n");
  EXPECT_EQ(finishWith(c, id, {{"Repr-Digest", sha256Field(data)}}).status, 200);
  EXPECT_EQ(readAll(t.receiveDir() + "/again.txt"), data);
}

// The start tells a sender what the receiver holds, and the digest of it, so a sender that lost
// its page checks the bytes are its file's before it goes on.
TEST(UploadIntegrity, StartGivesTheDigestOfWhatArrivedAlsoAfterARestart) {
  std::string data(3 * 300 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1000);
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int64_t half = 300 * 1024 + 5;
  SameFolders folders;
  std::string id;
  {
    TestApp t(folders.options());
    HttpClient c(t.port());
    id = start(c, "sub/film.bin", size);
    auto fresh = parsed(c.post("/api/upload/start", startBody("sub/film.bin", size)));
    EXPECT_EQ(fresh["received"], 0);
    EXPECT_FALSE(fresh.contains("receivedSha256"));  // nothing arrived, nothing to compare
    ASSERT_EQ(chunk(c, id, 0, data.substr(0, half)).status, 200);
    auto again = parsed(c.post("/api/upload/start", startBody("sub/film.bin", size)));
    EXPECT_EQ(again["received"], half);
    EXPECT_EQ(again["receivedSha256"], sha256Hex(data.substr(0, half)));

    // While a chunk of the upload is being written the count moves: the digest is left out.
    HttpClient stalled(t.port());
    stalled.sendRaw("POST /api/upload/chunk?id=" + id + "&offset=" + std::to_string(half) +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    ASSERT_EQ(stalled.readUntil(interim, std::chrono::seconds(30)), interim);
    auto busy = parsed(c.post("/api/upload/start", startBody("sub/film.bin", size)));
    EXPECT_EQ(busy["received"], half);
    EXPECT_FALSE(busy.contains("receivedSha256"));
    stalled.sendRaw(data.substr(half, 10));
    EXPECT_EQ(stalled.readResponse().body, "{\"received\":" + std::to_string(half + 10) + "}\n");
  }
  // The program again on the same folders: the digest comes from the file on disk.
  TestApp t(folders.options());
  HttpClient c(t.port());
  auto resumed = parsed(c.post("/api/upload/start", startBody("sub/film.bin", size)));
  EXPECT_EQ(resumed["id"], id);
  EXPECT_EQ(resumed["received"], half + 10);
  EXPECT_EQ(resumed["receivedSha256"], sha256Hex(data.substr(0, half + 10)));
  expectHashAt(t, id, data.substr(0, half + 10));
  EXPECT_EQ(chunk(c, id, half + 10, data.substr(half + 10)).body, "{\"received\":" + std::to_string(size) + "}\n");
  EXPECT_EQ(parsed(finishWith(c, id, {{"Repr-Digest", sha256Field(data)}}))["sha256"], sha256Hex(data));

  // "restart" empties the partial file of an approved upload, and removes that of a pending one.
  std::string other = start(c, "other.bin", 10);
  chunk(c, other, 0, "abc");
  auto emptied = parsed(startWith(c, "other.bin", 10, {}, true));
  EXPECT_EQ(emptied["received"], 0);
  EXPECT_EQ(readAll(part(t, "other.bin", other)), "");
  EXPECT_EQ(chunk(c, other, 0, "0123456789").body, "{\"received\":10}\n");
  expectHashAt(t, other, "0123456789");
}

TEST(UploadIntegrity, RestartRemovesThePartialFileOfAPendingUpload) {
  TestApp t;
  HttpClient c(t.port());
  const std::string id = vq::uploadID("id:browser-1", "p.bin", 6);
  vq::test::writeAll(part(t, "p.bin", id), "abc");  // left by an earlier run
  auto kept = parsed(c.post("/api/upload/start", startBody("p.bin", 6)));
  EXPECT_EQ(kept["received"], 3);
  EXPECT_EQ(kept["receivedSha256"], sha256Hex("abc"));
  auto r = parsed(startWith(c, "p.bin", 6, {}, true));
  EXPECT_EQ(r["status"], "pending");
  EXPECT_EQ(r["received"], 0);
  EXPECT_FALSE(vq::test::exists(part(t, "p.bin", id)));
}

// A finish whose reply is lost, retried by the sender with its job's key: one file, whatever
// happened between.
TEST(UploadIntegrity, LostFinishReplyMakesOneFile) {
  const std::string data = "sent once, arrived once";
  const auto size = static_cast<std::int64_t>(data.size());
  SameFolders folders;
  const std::string& recv = folders.recv;
  auto send = [&](TestApp& t, const std::string& rel, const std::string& key) {
    HttpClient c(t.port());
    auto started = parsed(startWith(c, rel, size, {{"Idempotency-Key", key}}));
    std::string id = started["id"];
    chunkWith(c, id, 0, data, {{"Content-Digest", sha256Field(data)}});
    // The reply of this finish never reaches the sender.
    EXPECT_EQ(finishWith(c, id, {{"Idempotency-Key", key}, {"Repr-Digest", sha256Field(data)}}).status, 200);
    return id;
  };
  const std::string done =
      "{\"approvalTimeoutSec\":120,\"id\":\"%ID\",\"name\":\"once.bin\",\"received\":23,\"sha256\":\"" +
      sha256Hex(data) + "\",\"status\":\"done\"}\n";
  auto doneFor = [&](const std::string& id) { return std::string(done).replace(done.find("%ID"), 3, id); };
  const std::string finished =
      "{\"name\":\"once.bin\",\"ok\":true,\"sha256\":\"" + sha256Hex(data) + "\",\"status\":\"done\"}\n";
  std::string id;
  {
    TestApp t(folders.options());
    id = send(t, "once.bin", jobKey(1));
    // Without a restart: the retried start, and a retried finish, answer as the finish did.
    HttpClient c(t.port());
    EXPECT_EQ(startWith(c, "once.bin", size, {{"Idempotency-Key", jobKey(1)}}).body, doneFor(id));
    EXPECT_EQ(finishWith(c, id, {{"Idempotency-Key", jobKey(1)}}).body, finished);
    // The bare token form names the same job.
    EXPECT_EQ(finishWith(c, id, {{"Idempotency-Key", jobKey(1).substr(1, 32)}}).body, finished);
    EXPECT_EQ(parsed(c.get("/api/upload/status?id=" + id))["status"], "done");
    EXPECT_EQ(filesIn(recv), std::vector<std::string>{"once.bin"});
    EXPECT_EQ(t.app().history.list().size(), 1u);
    EXPECT_EQ(t.lines().back(), "Received: once.bin (23 bytes) from Rina");
  }
  {
    // With a restart between: the new program has no record of the upload, only the receipt.
    TestApp t(folders.options());
    HttpClient c(t.port());
    EXPECT_EQ(finishWith(c, id, {{"Idempotency-Key", jobKey(1)}}).body, finished);
    EXPECT_EQ(startWith(c, "once.bin", size, {{"Idempotency-Key", jobKey(1)}}).body, doneFor(id));
    EXPECT_EQ(parsed(c.get("/api/upload/status?id=" + id))["sha256"], sha256Hex(data));
    EXPECT_EQ(filesIn(recv), std::vector<std::string>{"once.bin"});
    EXPECT_EQ(t.app().history.list().size(), 1u);

    // A second send of the same file on purpose is a new job with a new key: a second file.
    send(t, "once.bin", jobKey(2));
    EXPECT_EQ(filesIn(recv), (std::vector<std::string>{"once (1).bin", "once.bin"}));
    // A start without a key behaves as ever: the finished upload starts over.
    auto fresh = parsed(c.post("/api/upload/start", startBody("once.bin", size)));
    EXPECT_EQ(fresh["status"], "approved");
    EXPECT_EQ(fresh["received"], 0);
    // The file of the first job is gone: its key is a job like any other again.
    ASSERT_TRUE(vq::platform::removeFile(recv + "/once.bin"));
    auto anew = parsed(startWith(c, "once.bin", size, {{"Idempotency-Key", jobKey(1)}}));
    EXPECT_EQ(anew["status"], "approved");
    EXPECT_EQ(anew["received"], 0);
  }
}

// A receiver killed after it saved the receipt and before it moved the file: the partial file
// is whole, the final name is free. The next program drops the receipt and the retry resumes.
TEST(UploadIntegrity, ReceiptOfAMoveThatNeverHappenedIsDropped) {
  const std::string data = "moved, or not";
  const auto size = static_cast<std::int64_t>(data.size());
  SameFolders folders;
  const std::string& recv = folders.recv;
  std::string id;
  {
    TestApp t(folders.options());
    HttpClient c(t.port());
    id = parsed(startWith(c, "k.bin", size, {{"Idempotency-Key", jobKey(7)}}))["id"];
    chunk(c, id, 0, data);
    ASSERT_EQ(finishWith(c, id, {{"Idempotency-Key", jobKey(7)}}).status, 200);
  }
  // The receipt on disk still says the move was under way: nothing has saved the list since.
  std::string saved = readAll(vq::receiptsPathFor(folders.config));
  EXPECT_NE(saved.find("\"moving\""), std::string::npos) << saved;
  // As the disk would be had the kill come just before the move.
  std::filesystem::rename(vq::test::utf8Path(recv + "/k.bin"),
                          vq::test::utf8Path(vq::partialPath(recv + "/k.bin", id)));

  TestApp t(folders.options());
  EXPECT_TRUE(t.app().receipts.list().empty());
  HttpClient c(t.port());
  auto resumed = parsed(startWith(c, "k.bin", size, {{"Idempotency-Key", jobKey(7)}}));
  EXPECT_EQ(resumed["status"], "approved");
  EXPECT_EQ(resumed["received"], size);
  EXPECT_EQ(resumed["receivedSha256"], sha256Hex(data));
  EXPECT_EQ(parsed(finishWith(c, id, {{"Idempotency-Key", jobKey(7)}}))["name"], "k.bin");
  EXPECT_EQ(filesIn(recv), std::vector<std::string>{"k.bin"});
}

// A receiver killed after it moved the file and before it wrote the history entry: the retry
// is answered from the receipt, and the entry is written then, once.
TEST(UploadIntegrity, HistoryEntryCutByAKillIsWrittenByTheRetry) {
  const std::string data = "in the folder, not in the history";
  const auto size = static_cast<std::int64_t>(data.size());
  SameFolders folders;
  std::string id;
  {
    TestApp t(folders.options());
    HttpClient c(t.port());
    id = parsed(startWith(c, "h.bin", size, {{"Idempotency-Key", jobKey(9)}}))["id"];
    chunk(c, id, 0, data);
    ASSERT_EQ(finishWith(c, id, {{"Idempotency-Key", jobKey(9)}, {"Repr-Digest", sha256Field(data)}}).status, 200);
  }
  const std::string history = vq::historyPathFor(folders.config);
  vq::test::writeAll(history, "[]");  // as it was before the finish

  TestApp t(folders.options());
  ASSERT_TRUE(t.app().history.list().empty());
  HttpClient c(t.port());
  for (int retry = 0; retry < 2; ++retry) {
    EXPECT_EQ(parsed(startWith(c, "h.bin", size, {{"Idempotency-Key", jobKey(9)}}))["status"], "done");
    EXPECT_EQ(parsed(finishWith(c, id, {{"Idempotency-Key", jobKey(9)}}))["name"], "h.bin");
  }
  auto list = t.app().history.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "h.bin");
  EXPECT_EQ(list[0].Size, size);
  EXPECT_EQ(list[0].From, "Rina");
  EXPECT_TRUE(list[0].Verified);
  EXPECT_EQ(list[0].Sha256, sha256Hex(data));
  EXPECT_NE(readAll(history).find("\"h.bin\""), std::string::npos);
}

TEST(UploadIntegrity, MalformedKeysAreRefused) {
  TestApp t(autoAccepting());
  HttpClient c(t.port());
  std::string id = start(c, "x.bin", 1);
  for (const std::string& key : std::vector<std::string>{"", "\"\"", "two words", std::string(129, 'k'), "\"open"}) {
    auto s = startWith(c, "x.bin", 1, {{"Idempotency-Key", key}});
    EXPECT_EQ(s.status, 400) << key;
    EXPECT_EQ(s.body, "{\"error\":\"bad Idempotency-Key\"}\n") << key;
    auto f = finishWith(c, id, {{"Idempotency-Key", key}});
    EXPECT_EQ(f.status, 400) << key;
    EXPECT_EQ(f.body, "{\"error\":\"bad Idempotency-Key\"}\n") << key;
  }
  // The method is looked at first.
  EXPECT_EQ(c.request("GET", "/api/upload/finish?id=" + id, "", {{"Idempotency-Key", ""}}).status, 405);
}

TEST(UploadIntegrity, PreflightAllowsTheIntegrityHeaders) {
  TestApp t;
  HttpClient c(t.port());
  auto r = c.request("OPTIONS", "/api/upload/chunk", "",
                     {{"Origin", "http://192.168.1.20:8765"}, {"Access-Control-Request-Headers", "content-digest"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Content-Digest, Repr-Digest, Idempotency-Key");
}

TEST(Receipts, BoundedPrunedAndKeptAcrossLoads) {
  vq::test::TempDir t;
  const std::string recv = t / "recv", path = t / "cfg/receipts.json";
  ASSERT_TRUE(vq::fspath::mkdirAll(recv).ok());
  ASSERT_TRUE(vq::fspath::mkdirAll(t / "cfg").ok());
  vq::test::writeAll(recv + "/f.bin", "12345");
  auto receipt = [&](int n, std::chrono::system_clock::time_point at) {
    vq::Receipt r;
    r.key = "key-" + std::to_string(n);
    r.id = "id" + std::to_string(n);
    r.folder = recv;
    r.path = "f.bin";
    r.name = "f.bin";
    r.size = 5;
    r.sha256 = sha256Hex("12345");
    r.at = vq::platform::localTime(at);
    return r;
  };
  const auto now = std::chrono::system_clock::now();
  // A file of one receipt past the age and more than the cap of young ones, oldest first.
  vq::json::Value file = vq::json::Value::array();
  file.push_back(vq::toJson(receipt(0, now - std::chrono::hours(24 * 31))));
  const int young = static_cast<int>(vq::kReceiptCap) + 1;
  for (int i = 1; i <= young; ++i) file.push_back(vq::toJson(receipt(i, now - std::chrono::seconds(5000 - i))));
  vq::test::writeAll(path, vq::json::dumpIndented(file));
  {
    vq::Receipts rs(path);
    rs.load();
    auto list = rs.list();
    ASSERT_EQ(list.size(), vq::kReceiptCap);
    EXPECT_EQ(list.front().key, "key-1001");  // newest first
    EXPECT_EQ(list.back().key, "key-2");      // the old one and the oldest young one went
    EXPECT_TRUE(rs.find("key-1001", "id1001"));
    EXPECT_FALSE(rs.find("key-1001", "id1000"));  // a key answers for its own upload only
    EXPECT_FALSE(rs.find("key-1", "id1"));
    EXPECT_FALSE(rs.find("key-0", "id0"));

    // A finish under way: its receipt is saved before the move and answers nobody until it
    // is known to have moved.
    auto next = receipt(2000, now);
    next.moving = "f.bin.id2000.part";
    ASSERT_TRUE(rs.beforeMove(next).ok());
    EXPECT_FALSE(rs.find("key-2000", "id2000"));
    rs.moved("key-2000", "id2000");
    EXPECT_TRUE(rs.find("key-2000", "id2000"));
    EXPECT_EQ(rs.list().size(), vq::kReceiptCap);
    EXPECT_EQ(rs.list().back().key, "key-3");
  }
  // The next start reads them back; the one saved before its move stands, as its file is there.
  vq::Receipts again(path);
  again.load();
  auto list = again.list();
  ASSERT_EQ(list.size(), vq::kReceiptCap);
  EXPECT_EQ(list.front().key, "key-2000");
  EXPECT_TRUE(list.front().moving.empty());
  EXPECT_TRUE(again.find("key-500", "id500"));
  // The file went (the user deleted it): the receipts stand, but answer nobody.
  ASSERT_TRUE(vq::platform::removeFile(recv + "/f.bin"));
  EXPECT_FALSE(again.find("key-500", "id500"));
}

// A chunk is copied alike with a writer behind its thread, on its thread alone (every writer lent
// out), and across pauses of its body that hand its writer back: the same replies, the same bytes
// on disk, the same running hash and window, and the file's digest at the finish.
TEST(UploadIntegrity, ChunksAreCopiedAlikeWithAWriterWithoutOneAndAcrossPauses) {
  using namespace std::chrono_literals;
  struct Mode {
    const char* name;
    std::size_t writers;
  };
  const std::int64_t mib = 1 << 20;
  std::string data(3 * mib + 777, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 151 + i / 5) & 0xff);
  auto piece = [&](std::int64_t n) { return data.substr(static_cast<std::size_t>(n * mib), mib); };
  for (const Mode& m : {Mode{"with writers", vq::WriterPool::kMaxWriters}, Mode{"every writer lent out", 0}}) {
    SCOPED_TRACE(m.name);
    TestApp t(autoAccepting());
    t.app().uploads.writers().setMaxWriters(m.writers);
    t.app().uploads.setRingPatience(20ms);
    t.app().uploads.setWriteWindowLimits({64 * 1024, 128 * 1024});
    HttpClient c(t.port());
    std::string id = start(c, "alike.bin", static_cast<std::int64_t>(data.size()));
    auto received = [&] { return parsed(c.get("/api/upload/status?id=" + id))["received"].get<std::int64_t>(); };
    // The body of a chunk at offset in parts, each sent once the receiver has written the ones
    // before and five times its patience has passed.
    auto sendInParts = [&](HttpClient& s, std::int64_t offset, const std::string& body, const std::string& digest,
                           std::size_t parts) {
      s.sendRaw("POST /api/upload/chunk?id=" + id + "&offset=" + std::to_string(offset) +
                " HTTP/1.1\r\nHost: x\r\nContent-Digest: " + digest +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
      const std::size_t each = body.size() / parts + 1;
      for (std::size_t at = 0; at < body.size(); at += each) {
        if (at > 0) {
          const std::int64_t written =
              std::min<std::int64_t>(offset + static_cast<std::int64_t>(at), static_cast<std::int64_t>(data.size()));
          // With a writer, a part that fills no buffer is written once the patience ran out.
          EXPECT_TRUE(
              vq::test::eventually(10s, [&] { return received() == written && t.app().uploads.writers().lent() == 0; }))
              << "at " << at << ": the part is written and the pausing chunk holds no writer";
          // The sender pauses a while longer.
          std::this_thread::sleep_for(100ms);
        }
        s.sendRaw(body.substr(at, each));
      }
    };
    HttpClient s(t.port());
    sendInParts(s, 0, piece(0), sha256Field(piece(0)), 3);
    EXPECT_EQ(s.readResponse().body, "{\"received\":1048576}\n");
    expectHashAt(t, id, piece(0));
    // A body that does not match its digest, pausing on the way: cut back to where it began.
    sendInParts(s, mib, piece(1), sha256Field(piece(2)), 2);
    auto r = s.readResponse();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"chunk digest mismatch\",\"received\":1048576}\n");
    EXPECT_EQ(readAll(part(t, "alike.bin", id)), piece(0));
    expectHashAt(t, id, piece(0));
    // One sent at full speed, unchecked.
    EXPECT_EQ(chunk(c, id, mib, piece(1)).body, "{\"received\":2097152}\n");
    // A body past the size, checked whole, pausing: only the file's bytes are written.
    const std::string tail = data.substr(static_cast<std::size_t>(2 * mib)) + std::string(5000, 'X');
    HttpClient s2(t.port());
    sendInParts(s2, 2 * mib, tail, sha256Field(tail), 4);
    EXPECT_EQ(s2.readResponse().body, "{\"received\":" + std::to_string(data.size()) + "}\n");
    expectHashAt(t, id, data);
    {
      auto u = t.app().uploads.getUpload(id);
      vq::LockGuard lock(u->writeMu);
      EXPECT_EQ(u->window.end(), static_cast<std::int64_t>(data.size()));
    }
    r = finishWith(c, id, {{"Repr-Digest", sha256Field(data)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parsed(r)["sha256"], sha256Hex(data));
    EXPECT_EQ(readAll(t.receiveDir() + "/alike.bin"), data);
  }
}
