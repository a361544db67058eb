/*
 * Exercises vq::History through its JSON file: tests add entries, then compare the exact bytes on
 * disk, the in-memory list and what a second History loads from the same path. Each test makes its
 * own temporary folder or TestApp, so nothing carries over between them. The last test calls the
 * history routes through callFront and watches the file at app.historyPath appear and disappear.
 * Expected JSON is spelled out in full, so a change in key order, indentation or escaping fails
 * here.
 */
#include "services/history.h"

#include <gtest/gtest.h>

#include "platform/fspath.h"
#include "platform/time.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using vq::json::Time;
using vq::test::TestApp;
using vq::test::callFront;
using vq::test::exists;

namespace {

// Keeps the parsed time together with the text it came from, so offsets and fractions such as
// ".5+06:00" can be compared as they were written. The parse result is dereferenced directly, so
// the text must be a valid time.
Time at(const std::string& text) { return Time{*vq::json::parseTime(text), text}; }

}  // namespace

TEST(History, FileIsTheIndentedListNewestFirst) {
  vq::test::TempDir t;
  // The test does not create "cfg", so History has to make the folder before the file can be read
  // below.
  std::string path = t.path() + "/cfg/history.json";
  vq::History h(path);
  // In UTC the three additions fall at 04:00:00.5, 04:00:01 and 04:00:02, so the expected file is
  // the reverse of the order of these calls.
  h.addHistory("file", "photos/a.jpg", 12, "", "Phone", at("2024-05-01T10:00:00.5+06:00"));
  h.addHistory("text", "", 0, "hi <there> & \xe2\x80\xa8", "Rina", at("2024-05-01T10:00:01+06:00"));
  // A size of 0 and an empty text leave their keys out of the file, while the empty name of the
  // text entry above is still written as "name": "".
  h.addHistory("file", "empty.txt", 0, "", "Phone", at("2024-05-01T04:00:02Z"));
  EXPECT_EQ(vq::test::readAll(path),
            "[\n"
            "  {\n"
            "    \"kind\": \"file\",\n"
            "    \"name\": \"empty.txt\",\n"
            "    \"from\": \"Phone\",\n"
            "    \"at\": \"2024-05-01T04:00:02Z\"\n"
            "  },\n"
            "  {\n"
            "    \"kind\": \"text\",\n"
            "    \"name\": \"\",\n"
            "    \"text\": \"hi \\u003cthere\\u003e \\u0026 \\u2028\",\n"
            "    \"from\": \"Rina\",\n"
            "    \"at\": \"2024-05-01T10:00:01+06:00\"\n"
            "  },\n"
            "  {\n"
            "    \"kind\": \"file\",\n"
            "    \"name\": \"photos/a.jpg\",\n"
            "    \"size\": 12,\n"
            "    \"from\": \"Phone\",\n"
            "    \"at\": \"2024-05-01T10:00:00.5+06:00\"\n"
            "  }\n"
            "]");
  EXPECT_TRUE(vq::test::temporaryFilesIn(vq::fspath::dir(path)).empty());

  // What was written is what the next start reads back, byte for byte.
  vq::History again(path);
  again.loadHistory();
  ASSERT_EQ(again.list().size(), 3u);
  EXPECT_EQ(vq::historyFileText(again.list()), vq::test::readAll(path));
}

TEST(History, FileEntriesEndWithTheirDigest) {
  vq::test::TempDir t;
  std::string path = t.path() + "/history.json";
  vq::History h(path);
  const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // With false for the verified flag the "verified" key is left out and the digest is still
  // written; the next entry passes true and gets both keys.
  h.addHistory("file", "plain.bin", 3, "", "Script", at("2024-05-01T10:00:00Z"), false, sha);
  h.addHistory("file", "checked.bin", 3, "", "Phone", at("2024-05-01T10:00:01Z"), true, sha);
  EXPECT_EQ(vq::test::readAll(path),
            "[\n"
            "  {\n"
            "    \"kind\": \"file\",\n"
            "    \"name\": \"checked.bin\",\n"
            "    \"size\": 3,\n"
            "    \"from\": \"Phone\",\n"
            "    \"at\": \"2024-05-01T10:00:01Z\",\n"
            "    \"verified\": true,\n"
            "    \"sha256\": \"" +
                sha +
                "\"\n"
                "  },\n"
                "  {\n"
                "    \"kind\": \"file\",\n"
                "    \"name\": \"plain.bin\",\n"
                "    \"size\": 3,\n"
                "    \"from\": \"Script\",\n"
                "    \"at\": \"2024-05-01T10:00:00Z\",\n"
                "    \"sha256\": \"" +
                sha +
                "\"\n"
                "  }\n"
                "]");
  // Read back as written; a file from before, without the two keys, loads as it was.
  vq::History again(path);
  again.loadHistory();
  EXPECT_EQ(vq::historyFileText(again.list()), vq::test::readAll(path));
  EXPECT_TRUE(again.list()[0].Verified);
  EXPECT_EQ(again.list()[1].Sha256, sha);
  // Written by hand in compact form, to show that loading depends neither on the indentation nor
  // on the two newer keys.
  vq::test::writeAll(
      path, "[{\"kind\":\"file\",\"name\":\"old.bin\",\"size\":4,\"from\":\"x\",\"at\":\"2024-05-01T10:00:00Z\"}]");
  vq::History old(path);
  old.loadHistory();
  ASSERT_EQ(old.list().size(), 1u);
  EXPECT_FALSE(old.list()[0].Verified);
  EXPECT_EQ(old.list()[0].Sha256, "");
  // Turning the loaded entry back into JSON must not add "verified": false or an empty "sha256".
  EXPECT_EQ(vq::json::dump(vq::toJson(old.list()[0])),
            "{\"kind\":\"file\",\"name\":\"old.bin\",\"size\":4,\"from\":\"x\",\"at\":\"2024-05-01T10:00:00Z\"}");
}

TEST(History, CapAppliesOnAdditionNotOnLoad) {
  vq::test::TempDir t;
  std::string path = t.path() + "/history.json";
  vq::History h(path);
  // Adds t0 to t200, which is 201 entries against a cap of 200: t0 drops off the end, leaving t200
  // in front and t1 last.
  for (int i = 0; i < 201; ++i) h.addHistory("text", "", 0, "t" + std::to_string(i), "x", vq::platform::localTimeNow());
  auto list = h.list();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().Text, "t200");
  EXPECT_EQ(list.back().Text, "t1");

  vq::History loaded(path);
  loaded.loadHistory();
  EXPECT_EQ(vq::historyFileText(loaded.list()), vq::test::readAll(path));

  // A file of 250 entries loads whole and is cut at the next addition.
  std::vector<vq::HistoryEntry> many(250, vq::HistoryEntry{"text", "", 0, "old", "x", vq::platform::localTimeNow()});
  // The file is written directly because additions through History would have stopped at 200
  // entries.
  vq::test::writeAll(path, vq::historyFileText(many));
  vq::History big(path);
  big.loadHistory();
  EXPECT_EQ(big.list().size(), 250u);
  // 250 loaded entries plus this one make 251, so 51 have to go, and the new entry must not be
  // among them.
  big.addHistory("file", "new.bin", 5, "", "y", vq::platform::localTimeNow());
  EXPECT_EQ(big.list().size(), 200u);
  EXPECT_EQ(big.list().front().Name, "new.bin");
}

TEST(History, MissingOrDamagedFileLoadsEmpty) {
  vq::test::TempDir t;
  std::string path = t.path() + "/history.json";
  // In order: an empty file, an object where a list is expected, null, a list cut off in its first
  // entry, and text that is not JSON. The cut-off list must not yield a partial entry.
  for (std::string text : {"", "{\"kind\":\"file\"}", "null", "[{\"kind\":\"file\",", "not json"}) {
    vq::test::writeAll(path, text);
    vq::History h(path);
    h.loadHistory();
    EXPECT_TRUE(h.list().empty()) << text;
  }
  vq::History missing(t.path() + "/none.json");
  missing.loadHistory();
  EXPECT_TRUE(missing.list().empty());
}

TEST(History, AdditionSurvivesAnUnwritableFolder) {
  vq::test::TempDir t;
  // A regular file in the folder's place makes creating anything below it fail even for root,
  // which permission bits would not do.
  vq::test::writeAll(t.path() + "/blocker", "a file where the folder should be");
  vq::History h(t.path() + "/blocker/history.json");
  h.addHistory("text", "", 0, "kept in memory", "x", vq::platform::localTimeNow());
  // The failed write must neither throw out of addHistory nor take the entry back out of memory.
  EXPECT_EQ(h.list().size(), 1u);
}

TEST(History, RoutesAreLocalAndClearIsPostOnly) {
  vq::test::TestAppOptions opts;
  opts.serve = false;
  TestApp t(opts);
  vq::App& app = t.app();
  EXPECT_EQ(callFront(app, "GET", "/api/history").body, "{\"history\":[]}\n");

  app.history.addHistory("text", "", 0, "hello", "Rina", at("2024-05-01T10:00:01+06:00"));
  const std::string listed =
      "{\"history\":[{\"kind\":\"text\",\"name\":\"\",\"text\":\"hello\",\"from\":\"Rina\",\"at\":\"2024-05-01T10:00:"
      "01+06:00\"}]}\n";
  EXPECT_EQ(callFront(app, "GET", "/api/history").body, listed);
  // The list route answers POST just as it answers GET; the clear route below is the one that
  // tells the methods apart.
  EXPECT_EQ(callFront(app, "POST", "/api/history").body, listed);
  // The last argument is the caller's address. One from the local network gets 403, while the
  // calls that leave it out are answered as local.
  EXPECT_EQ(callFront(app, "GET", "/api/history", "", "192.168.1.20:5000").status, 403);
  EXPECT_EQ(callFront(app, "POST", "/api/history/clear", "", "192.168.1.20:5000").status, 403);

  auto get = callFront(app, "GET", "/api/history/clear");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "{\"error\":\"POST only\"}\n");
  // Shows that neither the refused remote clear nor the GET removed the file; without this the
  // EXPECT_FALSE after the real clear would prove little.
  ASSERT_TRUE(exists(app.historyPath));

  auto cleared = callFront(app, "POST", "/api/history/clear");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, "{\"ok\":true}\n");
  // Clearing deletes the file instead of writing an empty list into it.
  EXPECT_FALSE(exists(app.historyPath));
  EXPECT_EQ(callFront(app, "GET", "/api/history").body, "{\"history\":[]}\n");
  // Clearing again with no file is still fine, and the next addition writes the file anew.
  EXPECT_EQ(callFront(app, "POST", "/api/history/clear").status, 200);
  app.history.addHistory("file", "a.jpg", 1, "", "x", vq::platform::localTimeNow());
  EXPECT_TRUE(exists(app.historyPath));
}
