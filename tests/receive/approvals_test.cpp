// The approval queue: the pending list, approve, reject and the expiry sweep, through the whole
// front, and the road of one file over real HTTP.
#include "receive/approvals.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/app.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "platform/task_group.h"
#include "receive/approval_queue.h"
#include "receive/paths.h"
#include "receive/uploads.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/test_app.h"

using vq::test::callFront;
using vq::test::CallResult;
using vq::test::HttpClient;
using vq::test::readAll;
using vq::test::TestApp;
using vq::test::exists;
using vq::test::parsed;
using vq::test::startBody;
using vq::test::actionBody;
using vq::test::approvals::kNotPending;
using vq::test::approvals::kOk;
using vq::test::approvals::kPhone;
using vq::test::approvals::Queue;

namespace {

// Keys come in the order the object holds them, so a comparison with a literal list checks the
// order of the keys as well as which ones are there.
std::vector<std::string> keysOf(const vq::json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  return keys;
}

}  // namespace

TEST_F(Queue, ListMixesFilesAndTextsOldestFirst) {
  EXPECT_EQ(callFront(app(), "GET", "/api/pending").body, "{\"pending\":[]}\n");
  // With the clock frozen, creation times differ only by the steps made here, so the expected
  // order does not hang on how fast the test runs.
  app().clock.freeze();
  std::string text = sendText("note");
  app().clock.advance(std::chrono::seconds(1));
  std::string empty = startFile("docs/empty.txt", 0);
  app().clock.advance(std::chrono::seconds(1));
  std::string exe = startFile("setup.EXE", 5);
  app().clock.advance(std::chrono::seconds(1));
  // These two share one creation time. That leaves the order below certain, because the file is
  // rejected and drops out of the list before it is read.
  std::string gone = startFile("gone.bin", 1);
  sendText("approved later");
  app().clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(reject("file", gone).body, kOk);

  auto list = pendingList();
  // Five items were queued and one was rejected, so four rows are left.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["id"], text);
  EXPECT_EQ(keysOf(list[0]), (std::vector<std::string>{"kind", "id", "text", "senderName", "senderIP", "created"}));
  EXPECT_EQ(list[0]["kind"], "text");
  EXPECT_EQ(list[0]["text"], "note");
  EXPECT_EQ(list[0]["senderName"], "192.168.1.20");
  // A 0-byte file has no size, a file that cannot run no "executable".
  EXPECT_EQ(list[1]["id"], empty);
  EXPECT_EQ(keysOf(list[1]), (std::vector<std::string>{"kind", "id", "name", "senderName", "senderIP", "created"}));
  EXPECT_EQ(list[1]["name"], "docs/empty.txt");
  EXPECT_EQ(list[2]["id"], exe);
  EXPECT_EQ(keysOf(list[2]), (std::vector<std::string>{"kind", "id", "name", "size", "senderName", "senderIP",
                                                       "executable", "created"}));
  EXPECT_EQ(list[2]["kind"], "file");
  EXPECT_EQ(list[2]["size"], 5);
  EXPECT_EQ(list[2]["senderName"], "Rina");
  EXPECT_EQ(list[2]["senderIP"], "192.168.1.20");
  // The name was sent as setup.EXE, so the ending is matched without regard to case.
  EXPECT_EQ(list[2]["executable"], true);
  EXPECT_EQ(list[3]["text"], "approved later");
  for (const auto& row : list) EXPECT_TRUE(vq::json::parseTime(row["created"].get<std::string>())) << row;
}

// A sender's name that mixes scripts as look-alikes do is marked on its row, with a key of its
// own after the others; an ordinary one, Bengali with Latin too, is not.
TEST_F(Queue, SenderNamesThatMixScriptsAreMarked) {
  struct Case {
    const char* name;
    bool mixed;
  };
  const Case cases[] = {
      {"Rina", false},
      {"R\xd1\x96na", true},  // Cyrillic i
      {"\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe-\xe0\xa6\xb0 phone 2", false},
      {"B\xce\xbfss \xe2\x80\xae)1.0.0.721(", true},  // Greek omicron, and an override that is dropped
  };
  for (const Case& c : cases) {
    vq::json::Value b = vq::json::Value::object();
    b["text"] = c.name;
    b["senderName"] = c.name;
    ASSERT_EQ(callFront(app(), "POST", "/api/text", vq::json::dump(b), kPhone).status, 200);
  }
  auto list = pendingList();
  ASSERT_EQ(list.size(), 4u);
  for (const auto& row : list) {
    const std::string text = row["text"];
    bool mixed = false;
    for (const Case& c : cases) {
      if (text == c.name) mixed = c.mixed;
    }
    std::vector<std::string> keys{"kind", "id", "text", "senderName", "senderIP", "created"};
    if (mixed) keys.push_back("mixedScripts");
    EXPECT_EQ(keysOf(row), keys) << text;
    if (mixed) {
      EXPECT_EQ(row["mixedScripts"], true);
    }
    EXPECT_EQ(row["senderName"].get<std::string>().find("\xe2\x80\xae"), std::string::npos) << text;
  }
}

TEST_F(Queue, ApproveOnlyWhatIsPending) {
  std::string file = startFile("a.txt", 3);
  std::string text = sendText("hi");
  EXPECT_EQ(approve("file", file).body, kOk);
  EXPECT_EQ(fileStatus(file), "approved");
  EXPECT_EQ(readAll(partOf("a.txt", file)), "");
  EXPECT_EQ(approve("text", text).body, kOk);

  struct Case {
    std::string kind, id;
  };
  const Case refused[] = {
      // Approved already.
      {"file", file},
      {"text", text},
      {"file", "0123456789abcdef"},
      {"text", "0123456789abcdef"},
      {"", ""},
      // Any kind but "text" looks among the uploads.
      {"file", sendText("other")},
      {"", sendText("another")},
      {"TEXT", sendText("a third")},
  };
  for (const auto& c : refused) {
    auto r = approve(c.kind, c.id);
    EXPECT_EQ(r.status, 404) << c.kind << " " << c.id;
    EXPECT_EQ(r.body, kNotPending);
  }
  // A cancelled upload is not pending either.
  std::string cancelled = startFile("c.txt", 1);
  callFront(app(), "POST", "/api/upload/cancel?id=" + cancelled, "", kPhone);
  EXPECT_EQ(approve("file", cancelled).body, kNotPending);
  EXPECT_EQ(fileStatus(cancelled), "cancelled");
  EXPECT_FALSE(app().trust.isTrusted("id:browser-1", "192.168.1.20"));
}

TEST_F(Queue, RequestsThatAreNotActions) {
  for (const char* path : {"/api/pending/approve", "/api/pending/reject"}) {
    // The body is well formed, so the 405 can only come from the method.
    auto r = callFront(app(), "GET", path, actionBody("text", "x"));
    EXPECT_EQ(r.status, 405) << path;
    EXPECT_EQ(r.body, "{\"error\":\"POST only\"}\n");
    // Three ways to be unreadable: JSON cut short, an array where an object belongs, and a field
    // of the wrong type. Each gets the same 400 and the same text.
    for (const char* body : {"{\"id\":", "[1]", "{\"trust\":\"yes\"}"}) {
      r = callFront(app(), "POST", path, body);
      EXPECT_EQ(r.status, 400) << path << " " << body;
      EXPECT_EQ(r.body, "{\"error\":\"bad request\"}\n");
    }
  }
  // Only the page on this PC works the queue.
  std::string text = sendText("hi");
  for (const char* path : {"/api/pending", "/api/pending/approve", "/api/pending/reject"}) {
    // The body names a text that is pending and asks for trust, so it would succeed from the right
    // place. The 403 therefore rests on the peer's address alone.
    auto r = callFront(app(), "POST", path, actionBody("text", text, true), kPhone);
    EXPECT_EQ(r.status, 403) << path;
    // A loopback address is not enough: a request that a page of another origin makes through this
    // PC's browser is refused too.
    r = callFront(app(), "POST", path, actionBody("text", text, true), "127.0.0.1:4000",
                  {{"Origin", "http://evil.example"}});
    EXPECT_EQ(r.status, 403) << path;
  }
  // None of the refused requests may have touched the text, though each named it correctly.
  EXPECT_EQ(textStatus(text), "{\"id\":\"" + text + "\",\"status\":\"pending\"}\n");
}

TEST_F(Queue, TrustByAddressCoversSendersWithoutAnId) {
  std::string first = sendText("first");
  ASSERT_EQ(approve("text", first, true).body, kOk);
  EXPECT_TRUE(app().trust.isTrusted("ip:192.168.1.20", "192.168.1.20"));
  // Approved on arrival: printed and recorded at once.
  sendText("from the same address", "", "approved", "192.168.1.20:60000");
  EXPECT_EQ(t.lines(), (std::vector<std::string>{"Text received from 192.168.1.20: from the same address"}));
  sendText("with an id", "browser-9", "pending");
  sendText("another address", "", "pending", "192.168.1.21:51000");
  startFile("f.bin", 1, "", "approved");

  // Trust by id follows a file's approval.
  std::string file = startFile("g.bin", 1, "browser-9");
  ASSERT_EQ(approve("file", file, true).body, kOk);
  sendText("now trusted", "browser-9", "approved");
}

// An approval that cannot make the file leaves the upload waiting, not stuck "approved" with
// no file to take its chunks: the user can free the way and approve again, or reject.
TEST_F(Queue, FailedPreparationPutsTheUploadBackAndTrustsNobody) {
  std::string id = startFile("sub/a.txt", 4);
  vq::test::writeAll(t.receiveDir() + "/sub", "a file where the folder must go");
  auto r = approve("file", id, true);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"could not create file\"}\n");
  EXPECT_EQ(fileStatus(id), "pending");
  EXPECT_FALSE(app().trust.isTrusted("id:browser-1", "192.168.1.20"));
  ASSERT_EQ(pendingList().size(), 1u);
  EXPECT_EQ(pendingList()[0]["id"], id);

  ASSERT_TRUE(vq::platform::removeFile(t.receiveDir() + "/sub"));
  EXPECT_EQ(approve("file", id).body, kOk);
  EXPECT_EQ(fileStatus(id), "approved");
  EXPECT_TRUE(exists(partOf("sub/a.txt", id)));
}

// The reply's text is fixed for the page and the sender; the reason goes to this PC's console,
// where the user can mend it.
TEST_F(Queue, FailedPreparationTellsTheConsoleWhy) {
  std::string id = startFile("sub/a.txt", 4);
  vq::test::writeAll(t.receiveDir() + "/sub", "a file where the folder must go");
  ASSERT_EQ(approve("file", id).status, 500);
  auto lines = t.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "Could not receive sub/a.txt: could not open the folder of sub/a.txt: ";
  // Only the fixed part is compared, since the system's wording of the reason differs between
  // platforms.
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
  EXPECT_GT(lines[0].size(), prefix.size()) << "the system's reason follows";
}

// A file whose name is taken says the receive path it will be saved under, numbered as the finish
// numbers it; a free name, and a text, carry no such key.
TEST_F(Queue, PendingFileSaysTheNameItWillBeSavedUnder) {
  ASSERT_TRUE(vq::fspath::mkdirAll(t.receiveDir() + "/trip").ok());
  vq::test::writeAll(t.receiveDir() + "/report.pdf", "older");
  // With both a.jpg and a (1).jpg taken, the first free number is 2. The number goes before the
  // extension, or at the end where there is none, as for README.
  vq::test::writeAll(t.receiveDir() + "/trip/a.jpg", "older");
  vq::test::writeAll(t.receiveDir() + "/trip/a (1).jpg", "older");
  vq::test::writeAll(t.receiveDir() + "/README", "older");
  struct Case {
    std::string rel;
    std::string saveAs;  // empty: no "saveAs" key
  } cases[] = {
      {"report.pdf", "report (1).pdf"}, {"trip/a.jpg", "trip/a (2).jpg"}, {"README", "README (1)"}, {"trip/b.jpg", ""},
      {"new/folder/c.txt", ""},  // its folder is not there yet
  };
  // Started in table order, so row i of the list belongs to case i, and the text sent afterwards
  // is the last row.
  for (const auto& c : cases) startFile(c.rel, 5);
  sendText("a text has no file name");
  auto list = pendingList();
  ASSERT_EQ(list.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].rel);
    EXPECT_EQ(list[i]["name"], cases[i].rel);
    // The key must be missing, not empty, when the name is free; its presence is what tells the
    // page about a rename.
    EXPECT_EQ(list[i].contains("saveAs"), !cases[i].saveAs.empty());
    if (!cases[i].saveAs.empty()) {
      EXPECT_EQ(list[i]["saveAs"], cases[i].saveAs);
    }
    // Plenty of room here.
    EXPECT_FALSE(list[i].contains("noRoom"));
  }
  EXPECT_EQ(keysOf(list.back()), (std::vector<std::string>{"kind", "id", "text", "senderName", "senderIP", "created"}));
}

TEST_F(Queue, RejectDeletesThePartialFileOnly) {
  std::string id = startFile("photos/a.jpg", 10);
  // The partial file is normally made by an approval, and this upload has had none, so the test
  // puts the folder and the file there itself.
  ASSERT_TRUE(vq::fspath::mkdirAll(t.receiveDir() + "/photos").ok());
  vq::test::writeAll(partOf("photos/a.jpg", id), "abc");  // left by an earlier run
  ASSERT_TRUE(exists(partOf("photos/a.jpg", id)));
  vq::test::writeAll(t.receiveDir() + "/photos/b.jpg", "keep");
  vq::test::writeAll(t.receiveDir() + "/photos/a.jpg", "keep too");
  std::string text = sendText("no thanks");

  EXPECT_EQ(reject("file", id).body, kOk);
  EXPECT_EQ(reject("text", text).body, kOk);
  EXPECT_FALSE(exists(partOf("photos/a.jpg", id)));
  EXPECT_EQ(readAll(t.receiveDir() + "/photos/b.jpg"), "keep");
  // The final name and the partial name are different files. Rejecting an upload must not delete
  // an older file that already has the name the upload asked for.
  EXPECT_EQ(readAll(t.receiveDir() + "/photos/a.jpg"), "keep too");
  EXPECT_EQ(fileStatus(id), "rejected");
  EXPECT_EQ(textStatus(text), "{\"id\":\"" + text + "\",\"status\":\"rejected\"}\n");
  EXPECT_EQ(approve("file", id).body, kNotPending);
  EXPECT_EQ(approve("text", text).body, kNotPending);

  // Reject says ok to anything and changes only what is pending.
  std::string approved = startFile("c.txt", 2);
  // Once approved, an upload is out of the queue's reach: reject still answers ok, but the status
  // and the partial file stay, so a late click cannot break a transfer.
  approve("file", approved);
  EXPECT_EQ(reject("file", approved).body, kOk);
  EXPECT_EQ(fileStatus(approved), "approved");
  EXPECT_TRUE(exists(partOf("c.txt", approved)));
  EXPECT_EQ(reject("file", "0123456789abcdef").body, kOk);
  // A file's id given as a text matches no text, and the upload of that id is left as it was.
  EXPECT_EQ(reject("text", id).body, kOk);
  EXPECT_EQ(fileStatus(id), "rejected");
  // Neither a rejection nor an approval by itself makes a history entry for a file.
  EXPECT_TRUE(app().history.list().empty());
}

TEST_F(Queue, ItemsExpireAtTheFirstSweepAfterTwoMinutes) {
  app().clock.freeze();
  std::string file = startFile("late.bin", 8);
  vq::test::writeAll(partOf("late.bin", file), "abc");
  ASSERT_EQ(readAll(partOf("late.bin", file)), "abc");
  std::string text = sendText("anyone there?");
  app().clock.advance(std::chrono::seconds(60));
  // This text is 60 s younger than the other two items, so it must outlive the sweep that takes
  // them.
  std::string younger = sendText("a minute later");

  app().clock.advance(std::chrono::seconds(60));
  vq::expirePending(app().receiveContext, app().clock.now());  // exactly 120 s: still waiting
  EXPECT_EQ(fileStatus(file), "pending");
  EXPECT_EQ(pendingList().size(), 3u);

  // The limit itself still counts as waiting. One nanosecond past 120 s is enough to expire the
  // file and the first text, while the younger text is just over 60 s old.
  app().clock.advance(std::chrono::nanoseconds(1));
  vq::expirePending(app().receiveContext, app().clock.now());
  EXPECT_EQ(fileStatus(file), "expired");
  EXPECT_EQ(textStatus(text), "{\"id\":\"" + text + "\",\"status\":\"expired\"}\n");
  ASSERT_EQ(pendingList().size(), 1u);
  EXPECT_EQ(pendingList()[0]["id"], younger);
  EXPECT_EQ(readAll(partOf("late.bin", file)), "abc");  // expiring touches no file

  // Expired is final for both answers: approve finds nothing pending, and reject says ok without
  // turning the status into rejected.
  EXPECT_EQ(approve("file", file).body, kNotPending);
  EXPECT_EQ(approve("text", text).body, kNotPending);
  EXPECT_EQ(reject("file", file).body, kOk);
  EXPECT_EQ(fileStatus(file), "expired");
  EXPECT_TRUE(exists(partOf("late.bin", file)));

  // A start after expiry asks again, with a new creation time.
  EXPECT_EQ(startFile("late.bin", 8), file);
  // The same path, size and sender gave back the same id. Had the entry kept its old creation
  // time, already over 120 s ago, this sweep would expire it again at once.
  vq::expirePending(app().receiveContext, app().clock.now());
  EXPECT_EQ(fileStatus(file), "pending");
}

TEST_F(Queue, FinishedTextsAreForgottenOnceTheirSendersStoppedAsking) {
  app().clock.freeze();
  std::string expired = sendText("too late");
  std::string rejected = sendText("rejected");
  std::string approved = sendText("kept: the page lists it");
  reject("text", rejected);
  approve("text", approved);
  // At exactly this age finished texts are still kept, and one second more removes them. The age
  // counts from sending: the first text turns expired only in the sweep below, yet goes with the
  // next one.
  app().clock.advance(vq::kFinalTextKept);
  vq::expirePending(app().receiveContext, app().clock.now());
  EXPECT_EQ(textStatus(expired), "{\"id\":\"" + expired + "\",\"status\":\"expired\"}\n");
  EXPECT_EQ(textStatus(rejected), "{\"id\":\"" + rejected + "\",\"status\":\"rejected\"}\n");

  // 50 newer approved texts push the first out of the list; then it may go too.
  app().settings.apply("TEST-PC", true, nullptr);
  // The approved text and these 49 make 50, so it is still listed and outlives the sweep, although
  // it is as old as the two that are forgotten.
  for (int i = 0; i < 49; ++i) sendText("newer", "", "approved");
  app().clock.advance(std::chrono::seconds(1));
  vq::expirePending(app().receiveContext, app().clock.now());
  for (const auto& id : {expired, rejected}) EXPECT_EQ(textStatus(id), "{\"error\":\"unknown text\"}\n");
  EXPECT_EQ(parsed(textStatus(approved))["status"], "approved");
  // The fiftieth newer text pushes the approved one off the list. The clock does not move before
  // the next sweep, so its place in the list is all that was keeping it.
  sendText("the fiftieth newer", "", "approved");
  vq::expirePending(app().receiveContext, app().clock.now());
  EXPECT_EQ(textStatus(approved), "{\"error\":\"unknown text\"}\n");
  EXPECT_EQ(parsed(callFront(app(), "GET", "/api/texts").body)["texts"].size(), 50u);
}

TEST_F(Queue, LoopSweepsUntilStopped) {
  app().clock.freeze();
  std::string text = sendText("waiting");
  // The text is overdue before the loop starts, so the loop's first sweep is enough to expire it.
  app().clock.advance(vq::kPendingMaxAge + std::chrono::seconds(1));
  {
    vq::TaskGroup loop;
    loop.start([this](const vq::StopSignal& stop) {
      vq::expirePendingLoop(app().receiveContext, stop, std::chrono::milliseconds(5));
    });
    // The loop sweeps on another thread, so its effect has to be polled for; the full reply is
    // compared after the loop has ended.
    vq::test::eventually(std::chrono::seconds(5),
                         [&] { return textStatus(text).find("expired") != std::string::npos; });
  }  // stops and joins at once, long before its next 5 s sweep would be due
  EXPECT_EQ(textStatus(text), "{\"id\":\"" + text + "\",\"status\":\"expired\"}\n");
}

TEST_F(Queue, ListingApprovingAndSweepingWhileChunksArrive) {
  // Every path of the queue at once with uploads and texts arriving: no deadlock, and a status that
  // left "pending" never changes again.
  app().settings.apply("TEST-PC", false, nullptr);
  // Read by the two endless workers and set by the test's own thread, hence atomic. It is declared
  // before the workers so that it outlives them.
  std::atomic<bool> done{false};
  std::vector<std::jthread> workers;
  workers.emplace_back([&] {
    while (!done) pendingList();
  });
  // The sweeper's time runs three minutes ahead, past the two-minute limit, so an item is overdue
  // as soon as it is queued. Approve and reject then race with expiry for every item.
  workers.emplace_back([&] {
    while (!done) vq::expirePending(app().receiveContext, app().clock.now() + std::chrono::minutes(3));
  });
  std::vector<std::string> files, texts;
  for (int i = 0; i < 40; ++i) {
    files.push_back(startFile("f" + std::to_string(i) + ".bin", 4, "b" + std::to_string(i), ""));
    texts.push_back(sendText("t" + std::to_string(i), "", ""));
  }
  // Which approvals answered ok: those must end "approved", whatever the sweeper does after.
  std::vector<int> approveStatus(files.size(), 0);
  // Each element is written by this worker alone and read only after it is joined, so the vector
  // needs no lock as long as nobody resizes it.
  workers.emplace_back([&] {
    for (std::size_t i = 0; i < files.size(); ++i) approveStatus[i] = approve("file", files[i], true).status;
  });
  workers.emplace_back([&] {
    for (const auto& id : texts) reject("text", id);
  });
  // The replies are ignored: a chunk may find its upload pending, approved or expired. No upload
  // is finished here, so a fully received one still ends as approved.
  workers.emplace_back([&] {
    for (const auto& id : files) {
      callFront(app(), "POST", "/api/upload/chunk?id=" + id + "&offset=0", "abcd", kPhone);
    }
  });
  // Workers 2 to 4 end by themselves and are joined first, so the lister and the sweeper, 0 and 1,
  // keep running against them to the end.
  workers[2].join();
  workers[3].join();
  workers[4].join();
  // Must come before the clear: destroying a jthread joins it, and the two loops look only at this
  // flag, so the join would otherwise wait forever.
  done = true;
  workers.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string s = fileStatus(files[i]);
    if (approveStatus[i] == 200) {
      EXPECT_EQ(s, "approved") << files[i];
    } else {
      // No one rejects or cancels a file here, so a refused approval means that the sweeper got
      // there first.
      EXPECT_EQ(approveStatus[i], 404) << files[i];
      EXPECT_EQ(s, "expired") << files[i];
    }
  }
  // Reject answers ok either way, so only the status tells who won. Every text was both rejected
  // and swept, so none may still be pending.
  for (const auto& id : texts) {
    std::string s = parsed(textStatus(id))["status"];
    EXPECT_TRUE(s == "rejected" || s == "expired") << s;
  }
}

TEST(FileRoad, StartPendingApproveChunksFinishHistory) {
  TestApp t;
  HttpClient phone(t.port());
  HttpClient self(t.port());
  // 37 bytes, which the pieces of 10, 20 and 7 below cover exactly.
  const std::string data = "The whole file, sent in three chunks.";

  auto started = parsed(phone.post("/api/upload/start", startBody("trip/notes.txt", std::int64_t(data.size()))).body);
  ASSERT_EQ(started["status"], "pending");
  const std::string id = started["id"];
  EXPECT_EQ(started["approvalTimeoutSec"], 120);
  // The refusal carries the status, so a sender can tell waiting from a final no. Nothing of this
  // early chunk counts: the first one after approval starts at offset 0 again.
  EXPECT_EQ(phone.request("POST", "/api/upload/chunk?id=" + id + "&offset=0", data).body,
            "{\"error\":\"not approved\",\"status\":\"pending\"}");

  auto list = parsed(self.get("/api/pending").body)["pending"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["name"], "trip/notes.txt");
  EXPECT_EQ(self.post("/api/pending/approve", actionBody("file", id)).body, kOk);
  EXPECT_EQ(parsed(phone.get("/api/upload/status?id=" + id).body)["status"], "approved");
  EXPECT_EQ(self.get("/api/pending").body, "{\"pending\":[]}\n");

  std::size_t at = 0;
  for (std::size_t n : {10u, 20u, 7u}) {
    // The offset sent is where the piece begins, and the reply gives the total so far: offsets 0,
    // 10 and 30 are answered with 10, 30 and 37, each the offset of the next piece.
    auto r = phone.request("POST", "/api/upload/chunk?id=" + id + "&offset=" + std::to_string(at), data.substr(at, n));
    at += n;
    EXPECT_EQ(r.body, "{\"received\":" + std::to_string(at) + "}\n");
  }
  // With the receiver's own SHA-256 of the file (sha256sum of data).
  EXPECT_EQ(phone.post("/api/upload/finish?id=" + id).body,
            "{\"name\":\"notes.txt\",\"ok\":true,"
            "\"sha256\":\"42ac326208ea3a946545e3089a9d7c01a52668cd61d13c20f5b21b270179890e\",\"status\":\"done\"}\n");
  EXPECT_EQ(readAll(t.receiveDir() + "/trip/notes.txt"), data);
  // The console line gives the bare file name, while the history row below keeps the whole receive
  // path.
  EXPECT_EQ(t.lines(), (std::vector<std::string>{"Received: notes.txt (37 bytes) from Rina"}));
  auto history = parsed(self.get("/api/history").body)["history"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["kind"], "file");
  EXPECT_EQ(history[0]["name"], "trip/notes.txt");
  EXPECT_EQ(history[0]["size"], 37);
  EXPECT_EQ(history[0]["from"], "Rina");
}
