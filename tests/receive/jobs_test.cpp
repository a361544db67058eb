// Jobs over real HTTP: a folder of many files started once, approved once, each file sent by a
// put (its bytes, digests and finish in one request) on several connections at once; the bounds
// of jobs; the approval row and its files on demand; cancel, expiry and "Accept + trust".
#include "receive/job_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/app.h"
#include "platform/fspath.h"
#include "receive/approvals.h"
#include "receive/paths.h"
#include "receive/sender_bounds.h"
#include "receive/uploads.h"
#include "services/journal.h"
#include "support/digests.h"
#include "support/eventually.h"
#include "support/job_client.h"
#include "support/upload_client.h"

using vq::test::CallResult;
using vq::test::ClientResponse;
using vq::test::HttpClient;
using vq::test::TestApp;
using vq::test::callFront;
using vq::test::jobKey;
using vq::test::readAll;
using vq::test::sha256Field;
using vq::test::sha256Hex;
using namespace vq::test::job_client;
using vq::test::upload_client::autoAccepting;

namespace {

constexpr const char* kPhone = "192.168.1.20:51000";

// A reply of a start lists every file: more values than a test's reply usually holds.
template <class Reply>
vq::json::Value parsedJob(const Reply& r) {
  auto v = vq::json::parseOnly(r.body, vq::json::Limits{.depth = 8, .values = 1 << 20});
  EXPECT_TRUE(v) << r.body.substr(0, 200);
  return v ? *v : vq::json::Value();
}
constexpr const char* kOther = "192.168.1.21:51000";

// A folder of n files in a few sub-folders, of sizes from 0 to some tens of KB.
std::vector<SentFile> folderOf(std::size_t n, const std::string& top = "Trip 2024") {
  std::vector<SentFile> files;
  for (std::size_t i = 0; i < n; ++i) {
    std::string sub = i % 3 == 0 ? "" : (i % 3 == 1 ? "day 1/" : "day 2/raw/");
    std::string data(i * 137 % 30000, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + i * 7) & 0xff);
    files.push_back({top + "/" + sub + "IMG_" + std::to_string(1000 + i) + ".jpg", data});
  }
  return files;
}

// Every regular file below the folder as "/"-separated paths with their bytes. Windows keeps the
// mark of a file that came from the network in a stream of the file, which Wine, having no
// streams, stores as a file "name:Zone.Identifier" beside it: not a file of its own to the user.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(vq::test::utf8Path(dir))) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), vq::test::utf8Path(dir)).generic_string();
    if (!rel.ends_with(":Zone.Identifier")) out[rel] = readAll(dir + "/" + rel);
  }
  return out;
}

CallResult startFrom(vq::App& app, const std::string& peer, const std::string& key, const std::string& body) {
  return callFront(app, "POST", "/api/job/start", body, peer, {{"Idempotency-Key", key}});
}

vq::json::Value pending(vq::App& app) { return parsed(callFront(app, "GET", "/api/pending"))["pending"]; }

CallResult act(vq::App& app, const std::string& what, const std::string& kind, const std::string& id,
               bool trust = false) {
  return callFront(app, "POST", "/api/pending/" + what, vq::test::actionBody(kind, id, trust));
}

std::string jobStatus(vq::App& app, const std::string& id, const std::string& peer = kPhone) {
  return parsed(callFront(app, "GET", "/api/job/status?id=" + id, "", peer)).value("status", "");
}

// Sends every file by a put, `lanes` connections at once, each taking the next file.
void putAll(int port, const std::vector<SentFile>& files, const std::vector<std::string>& ids, const std::string& key,
            int lanes, std::vector<ClientResponse>& replies) {
  replies.assign(files.size(), {});
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int l = 0; l < lanes; ++l) {
    threads.emplace_back([&] {
      HttpClient c(port);
      for (std::size_t i; (i = next++) < files.size();) replies[i] = put(c, ids[i], files[i].data, key);
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace

// A folder approved once arrives whole: every name, folder and byte, each file's digest as the
// receiver made it, one history entry per file; the job is done, and nothing of it is left in
// memory or on the disk but its files.
TEST(Jobs, AFolderApprovedOnceArrivesWhole) {
  TestApp t;
  vq::App& app = t.app();
  const auto files = folderOf(150);
  const std::string key = jobKey(1);
  HttpClient c(t.port());
  auto started = startJob(c, key, jobStartBody(files));
  ASSERT_EQ(started.status, 200) << started.body;
  auto s = parsedJob(started);
  EXPECT_EQ(s["status"], "pending");
  EXPECT_EQ(s["approvalTimeoutSec"], 120);
  EXPECT_EQ(s["id"], vq::jobID("id:browser-1", "00000000000000000000000000000001"));
  const auto ids = fileIds(s);
  ASSERT_EQ(ids.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(ids[i], vq::uploadID("id:browser-1", files[i].relPath, static_cast<std::int64_t>(files[i].data.size())));
    EXPECT_EQ(s["files"][i]["received"], 0);
  }
  // Approving makes no file: each is made by its first bytes.
  EXPECT_TRUE(vq::test::exists(t.receiveDir()));
  EXPECT_FALSE(vq::test::exists(t.receiveDir() + "/Trip 2024"));

  // Waiting, a put is refused as a chunk is, and the job is one row.
  auto early = put(c, ids[1], files[1].data, key);
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.body, "{\"error\":\"not approved\",\"status\":\"pending\"}");
  auto rows = pending(app);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["kind"], "job");
  EXPECT_EQ(rows[0]["count"], 150);
  ASSERT_EQ(act(app, "approve", "job", s["id"]).status, 200);
  EXPECT_EQ(
      parsed(c.get("/api/job/status?id=" + s["id"].get<std::string>())),
      vq::json::parseOnly(R"({"done":0,"files":150,"id":")" + s["id"].get<std::string>() + R"(","status":"approved"})")
          .value());
  EXPECT_TRUE(app.uploads.ids().empty()) << "approving 150 files makes no upload record";

  std::vector<ClientResponse> replies;
  putAll(t.port(), files, ids, key, 4, replies);
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(replies[i].status, 200) << files[i].relPath << " " << replies[i].body;
    auto r = parsed(replies[i]);
    EXPECT_EQ(r["status"], "done");
    EXPECT_EQ(r["received"], files[i].data.size());
    EXPECT_EQ(r["sha256"], sha256Hex(files[i].data));
    EXPECT_EQ(r["name"], vq::fspath::base(files[i].relPath, vq::fspath::PathStyle::Slash));
  }
  std::map<std::string, std::string> want;
  for (const auto& f : files) want[f.relPath] = f.data;
  EXPECT_EQ(filesBelow(t.receiveDir()), want);
  EXPECT_EQ(jobStatus(app, s["id"]), "done");
  EXPECT_TRUE(app.uploads.ids().empty()) << "a job's file keeps no record once it has arrived";
  EXPECT_TRUE(pending(app).empty());

  auto history = app.history.list();
  ASSERT_EQ(history.size(), files.size());
  std::set<std::string> recorded;
  for (const auto& e : history) {
    EXPECT_EQ(e.Kind, "file");
    EXPECT_TRUE(e.Verified) << e.Name;
    EXPECT_EQ(e.Sha256, sha256Hex(want[e.Name])) << e.Name;
    EXPECT_EQ(e.From, "Rina");
    recorded.insert(e.Name);
  }
  EXPECT_EQ(recorded.size(), files.size());
  // Each file's receipt is under the job's key: a lost reply is answered from it.
  auto again = put(c, ids[7], "other bytes", key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(parsed(again)["sha256"], sha256Hex(files[7].data));
  EXPECT_EQ(readAll(t.receiveDir() + "/" + files[7].relPath), files[7].data);
  EXPECT_EQ(app.history.list().size(), files.size());
}

// The approval page sees a job as one row (its name, bytes, files, program files) and asks for
// its files a page at a time, on this PC only.
TEST(Jobs, AWaitingJobIsOneRowAndItsFilesComeOnDemand) {
  TestApp t(vq::test::offline());
  vq::App& app = t.app();
  std::vector<SentFile> files;
  std::int64_t bytes = 0;
  for (int i = 0; i < 450; ++i) {
    std::string name = i % 50 == 0 ? "tools/setup" + std::to_string(i) + ".exe" : "docs/n" + std::to_string(i) + ".txt";
    files.push_back({"Project/" + name, std::string(static_cast<std::size_t>(i), 'x')});
    bytes += i;
  }
  auto r = startFrom(app, kPhone, jobKey(2), jobStartBody(files, "Project"));
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  const std::string id = parsedJob(r)["id"];
  auto rows = pending(app);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : rows[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "name", "size", "senderName", "senderIP", "created", "count",
                                            "programs"}));
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["name"], "Project");
  EXPECT_EQ(rows[0]["size"], bytes);
  EXPECT_EQ(rows[0]["count"], 450);
  EXPECT_EQ(rows[0]["programs"], 9);
  EXPECT_EQ(rows[0]["senderIP"], "192.168.1.20");

  struct Case {
    std::string query;
    int status;
    std::size_t rows;
    std::string first;  // name of the first row, when any
  } cases[] = {
      {"", 200, 200, "Project/tools/setup0.exe"},
      {"&from=400&limit=200", 200, 50, "Project/tools/setup400.exe"},
      {"&from=449&limit=1", 200, 1, "Project/docs/n449.txt"},
      {"&from=450", 200, 0, ""},
      {"&from=1&limit=100000", 200, 449, "Project/docs/n1.txt"},
      {"&limit=-1", 400, 0, ""},
      {"&from=x", 400, 0, ""},
  };
  for (const auto& c : cases) {
    auto got = callFront(app, "GET", "/api/pending/files?id=" + id + c.query);
    EXPECT_EQ(got.status, c.status) << c.query << " " << got.body;
    if (c.status != 200) {
      EXPECT_EQ(got.body, "{\"error\":\"bad from/limit\"}\n");
      continue;
    }
    auto v = parsed(got);
    EXPECT_EQ(v["total"], 450) << c.query;
    ASSERT_EQ(v["files"].size(), c.rows) << c.query;
    if (c.rows > 0) {
      EXPECT_EQ(v["files"][0]["name"], c.first) << c.query;
    }
  }
  auto first = parsed(callFront(app, "GET", "/api/pending/files?id=" + id + "&limit=2"))["files"];
  EXPECT_EQ(vq::json::dump(first[0]), "{\"name\":\"Project/tools/setup0.exe\",\"size\":0,\"executable\":true}");
  EXPECT_EQ(vq::json::dump(first[1]), "{\"name\":\"Project/docs/n1.txt\",\"size\":1}");
  EXPECT_EQ(callFront(app, "GET", "/api/pending/files?id=0123456789abcdef").body, "{\"error\":\"unknown job\"}\n");
  EXPECT_EQ(callFront(app, "GET", "/api/pending/files?id=" + id, "", kPhone).status, 403);
  // A pick of loose files has no name: the row has no "name" and the page says "N files".
  auto loose = startFrom(app, kPhone, jobKey(3), jobStartBody({{"a.txt", "a"}, {"b.txt", "b"}}, ""));
  ASSERT_EQ(loose.status, 200) << loose.body;
  rows = pending(app);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[1].contains("name"));
  EXPECT_EQ(rows[1]["count"], 2);
  EXPECT_FALSE(rows[1].contains("programs"));
}

// What a start refuses, and where: the first file at fault by its place in the list, the job's
// bounds with their own replies, and nothing kept of a refused start.
TEST(Jobs, StartsThatAreRefused) {
  TestApp t(vq::test::offline());
  vq::App& app = t.app();
  auto many = [](std::size_t n) {
    std::vector<SentFile> files;
    for (std::size_t i = 0; i < n; ++i) files.push_back({"f/" + std::to_string(i), ""});
    return files;
  };
  const std::string huge = "{\"files\":[{\"relPath\":\"" + std::string(9 << 20, 'a') + "\",\"size\":1}]}";
  struct Case {
    std::string name;
    std::string key;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"no key", "", jobStartBody({{"a", "x"}}), 400, "{\"error\":\"bad Idempotency-Key\"}\n"},
      {"bad key", "two words", jobStartBody({{"a", "x"}}), 400, "{\"error\":\"bad Idempotency-Key\"}\n"},
      {"not json", jobKey(1), "{", 400, "{\"error\":\"bad request\"}\n"},
      {"files not a list", jobKey(1), R"({"files":{"a":1}})", 400, "{\"error\":\"bad request\"}\n"},
      {"a file not an object", jobKey(1), R"({"files":[1]})", 400, "{\"error\":\"bad request\"}\n"},
      {"a size not a number", jobKey(1), R"({"files":[{"relPath":"a","size":"1"}]})", 400,
       "{\"error\":\"bad request\"}\n"},
      {"no files", jobKey(1), R"({"name":"x","files":[]})", 400, "{\"error\":\"empty job\"}\n"},
      {"no list", jobKey(1), R"({"name":"x"})", 400, "{\"error\":\"empty job\"}\n"},
      {"too many files", jobKey(1), jobStartBody(many(vq::kMaxJobFiles + 1)), 413,
       "{\"error\":\"too many files in one job (max 10000)\"}\n"},
      {"far too many files", jobKey(1), jobStartBody(many(4 * vq::kMaxJobFiles)), 413,
       "{\"error\":\"too many files in one job (max 10000)\"}\n"},
      {"too large", jobKey(1), huge, 413, "{\"error\":\"job too large (max 8 MiB of file names)\"}\n"},
      {"a bad name", jobKey(1), jobStartBody({{"ok.txt", "1"}, {"../../etc/passwd", "2"}}), 400,
       "{\"error\":\"bad file name\",\"index\":1}\n"},
      {"an empty name", jobKey(1), R"({"files":[{"relPath":"a","size":1},{"relPath":"","size":1}]})", 400,
       "{\"error\":\"bad file name\",\"index\":1}\n"},
      {"a negative size", jobKey(1), R"({"files":[{"relPath":"a","size":1},{"relPath":"b","size":-1}]})", 400,
       "{\"error\":\"bad size\",\"index\":1}\n"},
      {"the same file twice", jobKey(1), jobStartBody({{"d/a.txt", "1"}, {"d/b.txt", "2"}, {"d//./a.txt", "3"}}), 400,
       "{\"error\":\"duplicate file in job\",\"index\":2}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.key.empty()) headers.emplace_back("Idempotency-Key", c.key);
    auto r = callFront(app, "POST", "/api/job/start", c.body, kPhone, headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.reply) << c.name;
  }
  EXPECT_TRUE(pending(app).empty());
  EXPECT_EQ(callFront(app, "GET", "/api/job/start", "", kPhone).status, 405);
  // A job of the most files there may be starts.
  auto most = startFrom(app, kPhone, jobKey(9), jobStartBody(many(vq::kMaxJobFiles)));
  EXPECT_EQ(most.status, 200);
  EXPECT_EQ(parsedJob(most)["files"].size(), vq::kMaxJobFiles);
}

// One device floods each bound of jobs. Past it the device is told 429 with a message of its
// own, while another device is served; a place given back is taken again.
TEST(Jobs, ADeviceMeetsTheBoundsOfJobsWhileOthersGoOn) {
  auto manyFiles = [](std::size_t n, std::size_t job) {
    std::vector<SentFile> files;
    for (std::size_t i = 0; i < n; ++i) files.push_back({"j" + std::to_string(job) + "/" + std::to_string(i), "x"});
    return files;
  };
  struct Flood {
    const char* name;
    bool autoAccept;
    std::size_t fits;       // jobs that fit
    std::size_t filesEach;  // files in each
    std::string message;
  } floods[] = {
      {"waiting jobs", false, vq::kMaxWaitingJobsPerAddress, 1, vq::kTooManyWaiting},
      {"unfinished jobs", true, vq::kMaxUnfinishedJobsPerAddress, 1, vq::kTooManyJobs},
      {"files of unfinished jobs", true, vq::kMaxJobFilesPerAddress / vq::kMaxJobFiles, vq::kMaxJobFiles,
       vq::kTooManyJobFiles},
  };
  for (const auto& f : floods) {
    SCOPED_TRACE(f.name);
    TestApp t(vq::test::offline("TEST-PC", f.autoAccept));
    vq::App& app = t.app();
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < f.fits; ++i) {
      auto r = startFrom(app, kPhone, jobKey(static_cast<int>(i)), jobStartBody(manyFiles(f.filesEach, i)));
      ASSERT_EQ(r.status, 200) << i << " " << r.body.substr(0, 200);
      ids.push_back(parsedJob(r)["id"]);
    }
    auto refused = startFrom(app, kPhone, jobKey(900), jobStartBody(manyFiles(f.filesEach, 900)));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "{\"error\":\"" + f.message + "\"}\n");
    EXPECT_EQ(app.uploads.jobs().find(vq::jobID("id:browser-1", "00000000000000000000000000000900")), std::nullopt);
    // A job that holds its place already is answered again; another device is served.
    EXPECT_EQ(startFrom(app, kPhone, jobKey(0), jobStartBody(manyFiles(f.filesEach, 0))).status, 200);
    EXPECT_EQ(startFrom(app, kOther, jobKey(901), jobStartBody(manyFiles(f.filesEach, 901))).status, 200);
    EXPECT_EQ(callFront(app, "POST", "/api/job/cancel?id=" + ids.back(), "", kPhone).body,
              "{\"ok\":true,\"status\":\"cancelled\"}\n");
    EXPECT_EQ(startFrom(app, kPhone, jobKey(902), jobStartBody(manyFiles(f.filesEach, 902))).status, 200);
    EXPECT_EQ(startFrom(app, kPhone, jobKey(903), jobStartBody(manyFiles(f.filesEach, 903))).status, 429);
  }
}

// "Accept + trust" on any item lets every other item that sender key waits with from that
// address through, whatever its kind; the same key from another address, and other keys, wait on.
TEST(Jobs, AcceptAndTrustLetsTheDevicesOtherWaitingItemsThrough) {
  struct Case {
    const char* clicked;  // the kind of the row the user accepts with trust
  } cases[] = {{"job"}, {"file"}, {"text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clicked);
    TestApp t(vq::test::offline());
    vq::App& app = t.app();
    auto job = [&](const std::string& peer, int key, const std::string& sender) {
      auto r = startFrom(app, peer, jobKey(key), jobStartBody({{"j" + std::to_string(key) + "/a", "a"}}, "J", sender));
      EXPECT_EQ(parsed(r).value("status", ""), "pending") << r.body;
      return parsed(r).value("id", "");
    };
    auto file = [&](const std::string& peer, const std::string& name, const std::string& sender) {
      auto r = callFront(app, "POST", "/api/upload/start", vq::test::startBody(name, 1, sender), peer);
      EXPECT_EQ(parsed(r).value("status", ""), "pending") << r.body;
      return parsed(r).value("id", "");
    };
    auto text = [&](const std::string& peer, const std::string& words, const std::string& sender) {
      vq::json::Value b = vq::json::Value::object();
      b["text"] = words;
      b["senderId"] = sender;
      auto r = callFront(app, "POST", "/api/text", vq::json::dump(b), peer);
      return parsed(r).value("id", "");
    };
    std::map<std::string, std::string> mine = {{"job", job(kPhone, 1, "browser-1")},
                                               {"file", file(kPhone, "f.bin", "browser-1")},
                                               {"text", text(kPhone, "hello", "browser-1")}};
    const std::string otherJob = job(kPhone, 2, "browser-2");
    const std::string elsewhere = job(kOther, 3, "browser-1");
    const std::string otherFile = file(kPhone, "g.bin", "browser-2");
    ASSERT_EQ(pending(app).size(), 6u);

    ASSERT_EQ(act(app, "approve", c.clicked, mine[c.clicked], true).body, "{\"ok\":true}\n");
    EXPECT_EQ(jobStatus(app, mine["job"]), "approved");
    EXPECT_EQ(parsed(callFront(app, "GET", "/api/upload/status?id=" + mine["file"], "", kPhone))["status"], "approved");
    EXPECT_EQ(parsed(callFront(app, "GET", "/api/text/status?id=" + mine["text"], "", kPhone))["status"], "approved");
    EXPECT_TRUE(vq::test::exists(vq::partialPath(t.receiveDir() + "/f.bin", mine["file"])));
    ASSERT_EQ(app.history.list().size(), 1u);
    EXPECT_EQ(app.history.list()[0].Text, "hello");
    EXPECT_EQ(jobStatus(app, otherJob), "pending");
    EXPECT_EQ(jobStatus(app, elsewhere, kOther), "pending");
    EXPECT_EQ(parsed(callFront(app, "GET", "/api/upload/status?id=" + otherFile, "", kPhone))["status"], "pending");
    EXPECT_EQ(pending(app).size(), 3u);
    // From then on the device sends without asking.
    auto later = startFrom(app, kPhone, jobKey(4), jobStartBody({{"later/a", "a"}}));
    EXPECT_EQ(parsed(later)["status"], "approved");
  }
}

// A job nobody answers expires as an item does; its device sees it, its files are refused,
// and a start of it again asks again.
TEST(Jobs, AWaitingJobExpires) {
  TestApp t(vq::test::offline());
  vq::App& app = t.app();
  app.clock.freeze();
  const auto files = folderOf(5);
  auto r = startFrom(app, kPhone, jobKey(1), jobStartBody(files));
  const std::string id = parsed(r)["id"];
  const std::string file = parsed(r)["files"][1]["id"];
  app.clock.advance(std::chrono::seconds(120));
  vq::expirePending(app.receiveContext, app.clock.now());
  EXPECT_EQ(jobStatus(app, id), "pending");
  app.clock.advance(std::chrono::seconds(1));
  vq::expirePending(app.receiveContext, app.clock.now());
  EXPECT_EQ(jobStatus(app, id), "expired");
  EXPECT_TRUE(pending(app).empty());
  EXPECT_EQ(act(app, "approve", "job", id).body, "{\"error\":\"not pending\"}\n");
  // Its files are no job's now: a put of one is an upload nobody started.
  auto put = callFront(app, "POST", "/api/upload/put?id=" + file + "&offset=0", files[1].data, kPhone);
  EXPECT_EQ(put.status, 404);
  auto again = startFrom(app, kPhone, jobKey(1), jobStartBody(files));
  EXPECT_EQ(parsed(again)["id"], id);
  EXPECT_EQ(parsed(again)["status"], "pending");
  EXPECT_EQ(pending(app).size(), 1u);
  EXPECT_EQ(act(app, "reject", "job", id).body, "{\"ok\":true}\n");
  EXPECT_EQ(jobStatus(app, id), "rejected");
}

// A put is a chunk and a finish in one: each of their failures answers as theirs do, and none
// makes a file that is not whole and checked.
TEST(Jobs, PutsThatDoNotFinish) {
  TestApp t(autoAccepting());
  const std::string data = "0123456789abcdef";
  const std::vector<SentFile> files = {
      {"p/resync.bin", data}, {"p/chunk.bin", data}, {"p/file.bin", data}, {"p/short.bin", data}, {"p/done.bin", data}};
  HttpClient c(t.port());
  const std::string key = jobKey(5);
  auto started = parsed(startJob(c, key, jobStartBody(files)));
  ASSERT_EQ(started["status"], "approved");
  const auto ids = fileIds(started);
  auto part = [&](std::size_t i) { return vq::partialPath(t.receiveDir() + "/" + files[i].relPath, ids[i]); };
  auto putWith = [&](std::size_t i, std::int64_t offset, const std::string& body, const std::string& chunkDigest,
                     const std::string& fileDigest) {
    return c.request("POST", "/api/upload/put?id=" + ids[i] + "&offset=" + std::to_string(offset), body,
                     {{"Content-Digest", chunkDigest}, {"Repr-Digest", fileDigest}, {"Idempotency-Key", key}});
  };
  struct Case {
    const char* name;
    std::size_t file;
    std::int64_t offset;
    std::string body, chunkDigest, fileDigest;
    int status;
    std::string reply;
    std::string onDisk;  // the partial file afterwards
  } cases[] = {
      {"an offset past the bytes here", 0, 4, data.substr(4), sha256Field(data.substr(4)), sha256Field(data), 200,
       "{\"received\":0,\"resync\":true}\n", ""},
      {"a body that is not its digest's", 1, 0, data, sha256Field("other"), sha256Field(data), 400,
       "{\"error\":\"chunk digest mismatch\",\"received\":0}\n", ""},
      {"a file that is not its digest's", 2, 0, data, sha256Field(data), sha256Field("other"), 400,
       "{\"error\":\"file digest mismatch\"}\n", data},
      {"a body that ends before the file", 3, 0, data.substr(0, 10), sha256Field(data.substr(0, 10)), sha256Field(data),
       409, "{\"error\":\"incomplete: 10 of 16 bytes\"}\n", data.substr(0, 10)},
  };
  for (const auto& k : cases) {
    auto r = putWith(k.file, k.offset, k.body, k.chunkDigest, k.fileDigest);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.body, k.reply) << k.name;
    EXPECT_EQ(readAll(part(k.file)), k.onDisk) << k.name;
    EXPECT_FALSE(vq::test::exists(t.receiveDir() + "/" + files[k.file].relPath)) << k.name;
  }
  // The short one goes on from where its bytes end.
  auto rest = put(c, ids[3], data, key, 10);
  EXPECT_EQ(rest.status, 200) << rest.body;
  EXPECT_EQ(readAll(t.receiveDir() + "/p/short.bin"), data);

  // A put whose reply was lost is answered from the receipt, and writes nothing.
  auto first = put(c, ids[4], data, key);
  ASSERT_EQ(first.status, 200) << first.body;
  auto lost = putWith(4, 0, "XXXXXXXXXXXXXXXX", sha256Field("XXXXXXXXXXXXXXXX"), sha256Field("XXXXXXXXXXXXXXXX"));
  EXPECT_EQ(lost.status, 200);
  EXPECT_EQ(lost.body, first.body);
  EXPECT_EQ(readAll(t.receiveDir() + "/p/done.bin"), data);
  EXPECT_FALSE(vq::test::exists(t.receiveDir() + "/p/done (1).bin"));
  // Also with the key left out: a job's file is kept under its job's key.
  auto unkeyed = c.request("POST", "/api/upload/put?id=" + ids[4] + "&offset=0", data);
  EXPECT_EQ(unkeyed.body, first.body);

  // What a put cannot even begin with.
  struct Refused {
    const char* name;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string reply;
  } refused[] = {
      {"not a post", "GET", "/api/upload/put?id=" + ids[0] + "&offset=0", {}, 405, "{\"error\":\"POST only\"}\n"},
      {"no offset", "POST", "/api/upload/put?id=" + ids[0], {}, 400, "{\"error\":\"bad id/offset\"}\n"},
      {"a bad digest",
       "POST",
       "/api/upload/put?id=" + ids[0] + "&offset=0",
       {{"Repr-Digest", "sha-256=:x:"}},
       400,
       "{\"error\":\"bad digest\"}\n"},
      {"a bad key",
       "POST",
       "/api/upload/put?id=" + ids[0] + "&offset=0",
       {{"Idempotency-Key", "a b"}},
       400,
       "{\"error\":\"bad Idempotency-Key\"}\n"},
      {"an unknown id",
       "POST",
       "/api/upload/put?id=0123456789abcdef&offset=0",
       {},
       404,
       "{\"error\":\"unknown upload, call start again\"}\n"},
  };
  for (const auto& k : refused) {
    auto r = c.request(k.method, k.target, "x", k.headers);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.body, k.reply) << k.name;
  }
  // A file sent alone can be put too, after its own start.
  const std::string alone = vq::test::upload_client::start(c, "alone.txt", 5);
  auto single = c.request("POST", "/api/upload/put?id=" + alone + "&offset=0", "hello");
  EXPECT_EQ(parsed(single)["received"], 5);
  EXPECT_EQ(readAll(t.receiveDir() + "/alone.txt"), "hello");
}

// Cancelling a job keeps the files that arrived and removes the bytes of the others; its files
// are refused from then on, and a start of it again begins a new job that asks again.
TEST(Jobs, CancelKeepsWhatArrivedAndDropsTheRest) {
  TestApp t;
  vq::App& app = t.app();
  const auto files = folderOf(6);
  const std::string key = jobKey(6);
  HttpClient c(t.port());
  auto s = parsed(startJob(c, key, jobStartBody(files)));
  const std::string id = s["id"];
  const auto ids = fileIds(s);
  ASSERT_EQ(act(app, "approve", "job", id).status, 200);
  ASSERT_EQ(put(c, ids[1], files[1].data, key).status, 200);
  // Half of another, sent by a chunk.
  const std::string half = files[2].data.substr(0, files[2].data.size() / 2);
  ASSERT_EQ(vq::test::upload_client::chunk(c, ids[2], 0, half).status, 200);
  const std::string halfPart = vq::partialPath(t.receiveDir() + "/" + files[2].relPath, ids[2]);
  ASSERT_EQ(readAll(halfPart), half);

  EXPECT_EQ(c.post("/api/job/cancel?id=" + id).body, "{\"ok\":true,\"status\":\"cancelled\"}\n");
  EXPECT_EQ(parsed(c.get("/api/job/status?id=" + id)),
            vq::json::parseOnly(R"({"done":1,"files":6,"id":")" + id + R"(","status":"cancelled"})").value());
  EXPECT_EQ(readAll(t.receiveDir() + "/" + files[1].relPath), files[1].data);
  EXPECT_FALSE(vq::test::exists(halfPart));
  std::map<std::string, std::string> want = {{files[1].relPath, files[1].data}};
  EXPECT_EQ(filesBelow(t.receiveDir()), want);
  EXPECT_TRUE(app.uploads.ids().empty());
  EXPECT_EQ(put(c, ids[3], files[3].data, key).status, 404);
  EXPECT_EQ(c.post("/api/job/cancel?id=0123456789abcdef").body, "{\"error\":\"unknown job\"}\n");
  EXPECT_EQ(c.get("/api/job/cancel?id=" + id).status, 405);

  // Started again, the file that arrived is done at once; the job asks again for the rest.
  auto again = parsed(startJob(c, key, jobStartBody(files)));
  EXPECT_EQ(again["status"], "pending");
  EXPECT_EQ(again["files"][1]["status"], "done");
  EXPECT_EQ(again["files"][1]["sha256"], sha256Hex(files[1].data));
  EXPECT_EQ(again["files"][2]["received"], 0);
}

// A job of thousands of files holds no upload record for a file that is not being sent: a
// record is made when the file's bytes begin and goes once it has arrived, and a job holds at
// most kMaxOpenJobFiles at once, the oldest idle one closing for the next (its bytes stay).
TEST(Jobs, RecordsAreMadeOnlyForFilesOnTheWay) {
  TestApp t(autoAccepting());
  vq::App& app = t.app();
  std::vector<SentFile> files;
  for (int i = 0; i < 5000; ++i) files.push_back({"many/" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
  const std::string key = jobKey(7);
  HttpClient c(t.port());
  auto started = startJob(c, key, jobStartBody(files));
  ASSERT_EQ(started.status, 200);
  const auto ids = fileIds(parsedJob(started));
  EXPECT_TRUE(app.uploads.ids().empty());
  // Files begun and not finished: a byte each.
  const std::size_t begun = vq::kMaxOpenJobFiles + 10;
  for (std::size_t i = 0; i < begun; ++i) {
    ASSERT_EQ(vq::test::upload_client::chunk(c, ids[i], 0, "f").body, "{\"received\":1}\n");
    EXPECT_LE(app.uploads.ids().size(), vq::kMaxOpenJobFiles);
  }
  EXPECT_EQ(app.uploads.ids().size(), vq::kMaxOpenJobFiles);
  // A file whose record was closed goes on from its bytes, hashed again from the disk.
  auto resumed = put(c, ids[0], files[0].data, key, 1);
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_EQ(parsed(resumed)["sha256"], sha256Hex(files[0].data));
  for (std::size_t i = 1; i < 300; ++i) ASSERT_EQ(put(c, ids[i], files[i].data, key, i < begun ? 1 : 0).status, 200);
  EXPECT_EQ(app.uploads.ids().size(), 0u);
  EXPECT_EQ(parsed(c.get("/api/job/status?id=" + parsedJob(started)["id"].get<std::string>()))["done"], 300);
}

// A job cut by a restart of this program goes on with nothing lost or doubled: the files that
// arrived answer "done" from their receipts, the partial ones go on from their bytes (a file's
// start gives their digest), approval is asked again, and every file arrives once, with one
// history entry each. At start-up the journal is folded into the history and receipts files,
// which read as they always have.
TEST(Jobs, AJobCutByARestartGoesOnWithNothingLostOrDoubled) {
  vq::test::TempDir keep;
  vq::test::TestAppOptions o;
  (void)vq::test::keptIn(o, keep);
  auto files = folderOf(40);
  std::string big(5 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  files.push_back({"Trip 2024/video.mp4", big});
  const std::size_t bigAt = files.size() - 1, halfAt = 25;
  const std::string key = jobKey(8);
  const std::int64_t mib = 1 << 20;
  std::vector<std::string> ids;
  {
    TestApp t(o);
    HttpClient c(t.port());
    auto s = parsed(startJob(c, key, jobStartBody(files)));
    ids = fileIds(s);
    ASSERT_EQ(act(t.app(), "approve", "job", s["id"]).status, 200);
    for (std::size_t i = 0; i < 20; ++i) ASSERT_EQ(put(c, ids[i], files[i].data, key).status, 200) << i;
    for (int k = 0; k < 2; ++k) {
      const std::string piece = big.substr(static_cast<std::size_t>(k * mib), static_cast<std::size_t>(mib));
      auto r = c.request("POST", "/api/upload/chunk?id=" + ids[bigAt] + "&offset=" + std::to_string(k * mib), piece,
                         {{"Content-Digest", sha256Field(piece)}});
      ASSERT_EQ(r.status, 200) << r.body;
    }
    const std::string& h = files[halfAt].data;
    auto cut = c.request("POST", "/api/upload/put?id=" + ids[halfAt] + "&offset=0", h.substr(0, h.size() / 2),
                         {{"Repr-Digest", sha256Field(h)}, {"Idempotency-Key", key}});
    ASSERT_EQ(cut.status, 409) << cut.body;
  }
  const std::string config = vq::fspath::dir(o.configPath);
  {
    TestApp t(o);
    // Folded at start-up: the history and receipts files hold the 20 files, the journal none.
    auto history = vq::json::parseOnly(readAll(config + "/history.json")).value();
    EXPECT_EQ(history.size(), 20u);
    auto receipts = vq::json::parseOnly(readAll(config + "/receipts.json")).value();
    EXPECT_EQ(receipts.size(), 20u);
    EXPECT_EQ(receipts[0]["job"], true);
    const std::string journal = readAll(config + "/journal.jsonl");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;

    HttpClient c(t.port());
    auto s = parsed(startJob(c, key, jobStartBody(files)));
    EXPECT_EQ(s["status"], "pending");
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto f = s["files"][i];
      EXPECT_EQ(f["id"], ids[i]);
      if (i < 20) {
        EXPECT_EQ(f["status"], "done") << i;
        EXPECT_EQ(f["sha256"], sha256Hex(files[i].data)) << i;
        EXPECT_EQ(f["name"], vq::fspath::base(files[i].relPath, vq::fspath::PathStyle::Slash)) << i;
      } else if (i == halfAt) {
        EXPECT_EQ(f["received"], files[i].data.size() / 2);
      } else if (i == bigAt) {
        EXPECT_EQ(f["received"], 2 * mib);
      } else {
        EXPECT_EQ(f["received"], 0) << i;
      }
    }
    EXPECT_EQ(pending(t.app())[0]["count"], 41);
    ASSERT_EQ(act(t.app(), "approve", "job", s["id"]).status, 200);
    // A file's own start says whether the bytes here are its own before it goes on.
    auto own = parsed(
        c.post("/api/upload/start", vq::test::startBody(files[bigAt].relPath, static_cast<std::int64_t>(big.size()))));
    EXPECT_EQ(own["status"], "approved");
    EXPECT_EQ(own["received"], 2 * mib);
    EXPECT_EQ(own["receivedSha256"], sha256Hex(big.substr(0, static_cast<std::size_t>(2 * mib))));
    for (std::int64_t at = 2 * mib; at < static_cast<std::int64_t>(big.size()); at += mib) {
      const std::string piece = big.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(mib));
      ASSERT_EQ(vq::test::upload_client::chunk(c, ids[bigAt], at, piece).status, 200);
    }
    auto finished = c.request("POST", "/api/upload/finish?id=" + ids[bigAt], "",
                              {{"Repr-Digest", sha256Field(big)}, {"Idempotency-Key", key}});
    ASSERT_EQ(finished.status, 200) << finished.body;
    ASSERT_EQ(
        put(c, ids[halfAt], files[halfAt].data, key, static_cast<std::int64_t>(files[halfAt].data.size() / 2)).status,
        200);
    for (std::size_t i = 20; i < bigAt; ++i) {
      if (i != halfAt) {
        ASSERT_EQ(put(c, ids[i], files[i].data, key).status, 200) << i;
      }
    }
    // The files of before are answered, not sent again.
    EXPECT_EQ(parsed(put(c, ids[3], files[3].data, key))["sha256"], sha256Hex(files[3].data));
    EXPECT_EQ(jobStatus(t.app(), s["id"]), "done");
  }
  TestApp t(o);
  std::map<std::string, std::string> want;
  for (const auto& f : files) want[f.relPath] = f.data;
  EXPECT_EQ(filesBelow(o.receiveDir), want);
  auto history = t.app().history.list();
  std::map<std::string, int> entries;
  for (const auto& e : history) ++entries[e.Name];
  EXPECT_EQ(entries.size(), files.size());
  for (const auto& [name, n] : entries) EXPECT_EQ(n, 1) << name;
  // Every file here: the job is done at once, with nothing to approve.
  HttpClient c(t.port());
  auto again = parsed(startJob(c, key, jobStartBody(files)));
  EXPECT_EQ(again["status"], "done");
  EXPECT_TRUE(pending(t.app()).empty());
}

// A page that lost a start's reply, or was reloaded, starts its job again with the same key:
// a job under way is answered as it stands, its files in the order this start lists them; one
// of other files under that key is refused, so no file of it is taken for another's.
TEST(Jobs, AStartOfAJobUnderWayAnswersItAsItStands) {
  TestApp t(vq::test::offline());
  vq::App& app = t.app();
  auto files = folderOf(6);
  const std::string key = jobKey(12);
  auto first = parsed(startFrom(app, kPhone, key, jobStartBody(files)));
  const std::string id = first["id"];
  std::map<std::string, std::string> idOf;
  for (std::size_t i = 0; i < files.size(); ++i) idOf[files[i].relPath] = first["files"][i]["id"];
  ASSERT_EQ(act(app, "approve", "job", id).status, 200);
  auto half = files[4].data.substr(0, files[4].data.size() / 2);
  ASSERT_EQ(callFront(app, "POST", "/api/upload/chunk?id=" + idOf[files[4].relPath] + "&offset=0", half, kPhone).status,
            200);

  std::reverse(files.begin(), files.end());
  auto again = parsed(startFrom(app, kPhone, key, jobStartBody(files)));
  EXPECT_EQ(again["id"], id);
  EXPECT_EQ(again["status"], "approved");
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(again["files"][i]["id"], idOf[files[i].relPath]) << i;
    EXPECT_EQ(again["files"][i]["received"], files[i].relPath == files[1].relPath ? half.size() : 0) << i;
  }
  EXPECT_EQ(pending(app).size(), 0u);

  files.push_back({"Trip 2024/added.jpg", "new"});
  auto other = startFrom(app, kPhone, key, jobStartBody(files));
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body, "{\"error\":\"this job key was started with other files; start the job with a new key\"}\n");
  EXPECT_EQ(jobStatus(app, id), "approved");
  // The same key from another device is another job.
  auto elsewhere = parsed(startFrom(app, kOther, key, jobStartBody(files, "Trip", "browser-2")));
  EXPECT_NE(elsewhere["id"], id);
}

// The journal is folded into the history and receipts files once a burst of changes is over
// (or once it has grown past its slack): the files are not left behind it for long, and the
// journal starts anew with nothing but its header.
TEST(Jobs, TheJournalIsFoldedIntoItsFilesOnceABurstIsOver) {
  vq::test::TempDir keep;
  vq::test::TestAppOptions o = autoAccepting();
  (void)vq::test::keptIn(o, keep);
  std::vector<vq::HistoryEntry> history;
  {
    TestApp t(o);
    vq::App& app = t.app();
    app.clock.freeze();
    const auto files = folderOf(30);
    const std::string key = jobKey(13);
    HttpClient c(t.port());
    const auto ids = fileIds(parsed(startJob(c, key, jobStartBody(files))));
    for (std::size_t i = 0; i < files.size(); ++i) ASSERT_EQ(put(c, ids[i], files[i].data, key).status, 200);
    // The journal's records of changes: its header and the bases of the files are not changes.
    auto changes = [&] {
      std::size_t n = 0;
      for (const auto& r : vq::journalRecords(readAll(keep / "config/journal.jsonl"))) {
        const std::string kind = r.value("t", "");
        n += kind != "journal" && kind != "cut";
      }
      return n;
    };
    auto historyFile = [&] { return vq::json::parseOnly(readAll(keep / "config/history.json")).value(); };
    // The first file wrote the file whole; the others are lines of the journal.
    EXPECT_EQ(historyFile().size(), 1u);
    EXPECT_GE(changes(), 30u);
    vq::expirePending(app.receiveContext, app.clock.now());
    app.clock.advance(std::chrono::seconds(59));
    vq::expirePending(app.receiveContext, app.clock.now());
    EXPECT_EQ(historyFile().size(), 1u) << "not yet a minute without a change";
    app.clock.advance(std::chrono::seconds(2));
    vq::expirePending(app.receiveContext, app.clock.now());
    EXPECT_EQ(historyFile().size(), files.size());
    EXPECT_EQ(vq::json::parseOnly(readAll(keep / "config/receipts.json"), vq::json::Limits{.values = 1 << 16})->size(),
              files.size());
    EXPECT_EQ(changes(), 0u);
    // Nothing new: nothing is written again.
    const std::string before = readAll(keep / "config/history.json");
    const std::string journal = readAll(keep / "config/journal.jsonl");
    app.clock.advance(std::chrono::minutes(5));
    vq::expirePending(app.receiveContext, app.clock.now());
    EXPECT_EQ(readAll(keep / "config/journal.jsonl"), journal);
    EXPECT_EQ(readAll(keep / "config/history.json"), before);
    history = app.history.list();
  }
  // And what the files hold is what a restart finds.
  TestApp again(o);
  ASSERT_EQ(again.app().history.list().size(), history.size());
  for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(again.app().history.list()[i].Name, history[i].Name);
}
