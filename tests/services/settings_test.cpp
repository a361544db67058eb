/*
 * Checks the device settings from the request that changes them to the file that keeps them. A
 * POST to /api/settings has to pass the checks on its body, name and folder, then reach the disk,
 * and only then may the values in memory change; the tests look at the reply, the file and the
 * live values to see that these agree. Requests are handed to the app through callFront, except in
 * one test that goes through an HTTP client and the app's port. Loading and the store's own apply
 * are also tried directly, without a request.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "platform/fspath.h"
#include "services/settings.h"
#include "support/http_client.h"
#include "support/test_app.h"
#include "support/text.h"

using namespace vq;
using vq::test::callFront;
using vq::test::readAll;
using vq::test::TempDir;
using vq::test::TestApp;
using vq::test::offline;
using vq::test::repeat;

namespace {}  // namespace

// The receiveDir of two spaces counts as not given once trimmed, so the folder in use stays and
// appears in both the reply and the file.
TEST(SettingsStore, PostTrimsTheNameKeepsTheFolderAndWritesTheFile) {
  TestApp t(offline());
  auto r =
      callFront(t.app(), "POST", "/api/settings", R"({"name":"  Rina & Co  ","autoAccept":true,"receiveDir":"  "})");
  ASSERT_EQ(r.status, 200);
  std::string dir = t.receiveDir();
  const std::string quoted = vq::json::dump(vq::json::Value(dir));  // Windows folders hold "\\"
  EXPECT_EQ(r.body, "{\"name\":\"Rina \\u0026 Co\",\"autoAccept\":true,\"receiveDir\":" + quoted + "}\n");
  EXPECT_EQ(readAll(t.configPath()),
            "{\n  \"name\": \"Rina \\u0026 Co\",\n  \"autoAccept\": true,\n  \"receiveDir\": " + quoted + "\n}");
  EXPECT_TRUE(vq::test::temporaryFilesIn(vq::fspath::dir(t.configPath())).empty());
  // What was saved loads back.
  Settings s = loadSettings(t.configPath());
  EXPECT_EQ(s.Name, "Rina & Co");
  EXPECT_TRUE(s.AutoAccept);
  EXPECT_EQ(s.ReceiveDir, dir);
  // GET shows the same, keys in record order.
  EXPECT_EQ(callFront(t.app(), "GET", "/api/settings").body, r.body);
}

TEST(SettingsStore, RefusalsChangeNothing) {
  TestApp t(offline());
  // A plain file stands where a folder is wanted, so creating a folder fails both at its own path
  // and at a path below it.
  std::string blocker = t.dir() / "blocker";
  // As JSON string text: Windows folders hold "\\".
  const std::string blockerText = vq::json::dump(vq::json::Value(blocker));
  const std::string underBlocker = vq::json::dump(vq::json::Value(blocker + "/x"));
  vq::test::writeAll(blocker, "a file where a folder should go");
  std::string bengali60 = repeat("\xe0\xa6\x95", 60);
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // The name is judged before the folder: an empty name with an impossible folder reports the
  // name. The third case has 60 + 1 characters, one over the limit.
  std::vector<Case> cases = {
      {"{}", 400, "bad device name"},
      {R"({"name":"   "})", 400, "bad device name"},
      {R"({"name":")" + bengali60 + "\xe0\xa6\x95\"}", 400, "bad device name"},
      {R"({"name":"","receiveDir":)" + underBlocker + "}", 400, "bad device name"},
      {R"({"name":"ok","receiveDir":)" + underBlocker + "}", 400, "could not create receive folder"},
      {R"({"name":"ok","receiveDir":)" + blockerText + "}", 400, "could not create receive folder"},
      {R"({"name":5})", 400, "bad request"},
      {"not json", 400, "bad request"},
      {"", 400, "bad request"},
  };
  for (const auto& c : cases) {
    auto r = callFront(t.app(), "POST", "/api/settings", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  // No request here succeeds, so the settings file must not exist at all; one refused request that
  // still wrote would show up.
  EXPECT_FALSE(std::filesystem::exists(t.configPath()));
  Settings now = t.app().settings.snapshot();
  EXPECT_EQ(now.Name, "TEST-PC");
  EXPECT_EQ(now.ReceiveDir, t.receiveDir());
  EXPECT_EQ(callFront(t.app(), "PUT", "/api/settings").body, "{\"error\":\"GET or POST\"}\n");
}

// Each of these characters takes three bytes in UTF-8, so a limit counted in bytes would refuse a
// name of 60. One more character is refused in RefusalsChangeNothing.
TEST(SettingsStore, NameLimitCountsCharactersNotBytes) {
  TestApp t(offline());
  std::string bengali60 = repeat("\xe0\xa6\x95", 60);  // 180 bytes
  auto r = callFront(t.app(), "POST", "/api/settings", R"({"name":")" + bengali60 + "\"}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(t.app().settings.getDeviceName(), bengali60);
}

TEST(SettingsStore, RelativeFolderIsMadeAbsoluteAndCreatedAndAutoAcceptDefaultsOff) {
  TestApp t(offline());
  // Auto-accept is turned on first, so that the request without that key has something to reset;
  // with it off from the start the last check would prove nothing. The null folder leaves the
  // current one in place.
  t.app().settings.apply("x", true, nullptr);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(vq::test::utf8Path(t.dir().path()));
  auto r = callFront(t.app(), "POST", "/api/settings", R"({"name":"PC","receiveDir":"incoming/sub"})");
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the test on failure and strand later tests in a temporary folder.
  std::filesystem::current_path(old);
  ASSERT_EQ(r.status, 200);
  std::string want = vq::fspath::join(t.dir().path(), "incoming/sub");
  EXPECT_TRUE(vq::fspath::isDirectory(want));
  EXPECT_EQ(t.app().settings.getReceiveDir(), want);
  EXPECT_FALSE(t.app().settings.getAutoAccept());
}

TEST(SettingsStore, UnwritableSettingsFolderRefusesTheChange) {
  TestApp t(offline());
  // A file where the settings folder should be: the change could not survive a restart, so it
  // is not made, and the page is told why.
  std::filesystem::create_directories(t.dir() / "config");
  vq::test::writeAll(t.dir() / "config/Velquora", "not a folder");
  auto r = callFront(t.app(), "POST", "/api/settings", R"({"name":"New","autoAccept":true})");
  // A folder the request names badly gives 400, while a failure to save gives 500.
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("could not save settings: mkdir "), std::string::npos) << r.body;
  EXPECT_EQ(t.app().settings.getDeviceName(), "TEST-PC");
  EXPECT_FALSE(t.app().settings.getAutoAccept());
}

TEST(SettingsStore, LoadToleratesMissingAndDamagedFiles) {
  TempDir d;
  EXPECT_EQ(loadSettings(d / "none.json").Name, "");
  struct Case {
    std::string text;
    std::string name;
    bool autoAccept;
  };
  // Keys match whatever their case, as NAME shows. A file cut short gives nothing, not even the
  // name "C" that stands whole before the cut.
  std::vector<Case> cases = {
      {"{\n  \"name\": \"A\",\n  \"autoAccept\": true,\n  \"receiveDir\": \"/r\"\n}", "A", true},
      {"{\"NAME\":\"B\"}", "B", false},
      {"{\"name\":\"C\",\"autoAccept\":", "", false},
      {"[1,2]", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    vq::test::writeAll(d / "c.json", c.text);
    Settings s = loadSettings(d / "c.json");
    EXPECT_EQ(s.Name, c.name) << c.text;
    EXPECT_EQ(s.AutoAccept, c.autoAccept) << c.text;
  }
}

TEST(SettingsStore, RoundTripOverHttp) {
  TestApp t;
  vq::test::HttpClient c(t.port());
  auto r = c.post("/api/settings", R"({"name":"Over HTTP","autoAccept":true})");
  ASSERT_EQ(r.status, 200);
  auto g = c.get("/api/settings");
  EXPECT_EQ(g.body, r.body);
  EXPECT_EQ(g.header("Content-Type"), "application/json; charset=utf-8");
  auto info = c.get("/api/info");
  // The info route must report the new values at once, without a restart.
  EXPECT_NE(info.body.find("\"autoAccept\":true"), std::string::npos);
  EXPECT_NE(info.body.find("\"name\":\"Over HTTP\""), std::string::npos);
  EXPECT_NE(info.body.find("\"port\":" + std::to_string(t.port())), std::string::npos);
}

TEST(SettingsStore, SavedHttpsStaysInTheFileThroughChanges) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  // Https is given to the store when it is built and apply has no argument for it, so a change of
  // name must carry it into the rewritten file by itself.
  SettingsStore store(path, "PC", false, dir.path(), HttpsState{true, ""});
  ASSERT_TRUE(store.apply("Rina", false, nullptr).saved.ok());
  const std::string quoted = vq::json::dump(vq::json::Value(dir.path()));
  EXPECT_EQ(readAll(path), "{\n  \"name\": \"Rina\",\n  \"autoAccept\": false,\n  \"receiveDir\": " + quoted +
                               ",\n  \"https\": true\n}");
  EXPECT_TRUE(loadSettings(path).Https);
  // The settings route's record is as it always was: https is not one of its keys.
  EXPECT_EQ(toJson(store.snapshot()).size(), 3u);
  EXPECT_FALSE(store.httpsOn());  // saved, but this run was given no certificate
  // A file that says false, or nothing, is off.
  vq::test::writeAll(path, R"({"name":"x","https":false})");
  EXPECT_FALSE(loadSettings(path).Https);
  vq::test::writeAll(path, R"({"name":"x","https":"yes"})");
  EXPECT_EQ(loadSettings(path).Name, "");  // a value of the wrong type is a damaged file
}
