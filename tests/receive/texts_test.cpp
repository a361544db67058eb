// Texts sent to this PC: the send, status and list routes, through the whole front.
#include "receive/texts.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/test_app.h"
#include "support/text.h"

using vq::test::callFront;
using vq::test::CallResult;
using vq::test::TestApp;

using vq::test::offline;
using vq::test::parsed;
using vq::test::repeat;
using vq::test::actionBody;

namespace {

constexpr const char* kPhone = "192.168.1.20:51000";

std::string textBody(const std::string& text, const std::string& senderName = "Rina",
                     const std::string& senderId = "") {
  vq::json::Value v = vq::json::Value::object();
  v["text"] = text;
  v["senderName"] = senderName;
  v["senderId"] = senderId;
  return vq::json::dump(v);
}

// Sends a text from the phone and gives the reply.
vq::json::Value send(vq::App& app, const std::string& text, const std::string& name = "Rina") {
  auto r = callFront(app, "POST", "/api/text", textBody(text, name), kPhone);
  EXPECT_EQ(r.status, 200) << r.body;
  return parsed(r);
}

}  // namespace

TEST(Texts, PendingTextIsRecordedOnlyWhenApprovedAndPrintsNothing) {
  TestApp t(offline());
  vq::App& app = t.app();
  auto sent = send(app, "  hello there \n");
  ASSERT_EQ(sent["status"], "pending");
  const std::string id = sent["id"];
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(callFront(app, "GET", "/api/text/status?id=" + id, "", kPhone).body,
            "{\"id\":\"" + id + "\",\"status\":\"pending\"}\n");
  EXPECT_TRUE(app.history.list().empty());
  EXPECT_EQ(callFront(app, "GET", "/api/texts").body, "{\"texts\":[]}\n");

  EXPECT_EQ(callFront(app, "POST", "/api/pending/approve", actionBody("text", id)).body, "{\"ok\":true}\n");
  EXPECT_EQ(parsed(callFront(app, "POST", "/api/text/status?id=" + id, "", kPhone))["status"], "approved");
  auto history = app.history.list();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Kind, "text");
  EXPECT_EQ(history[0].Name, "");
  EXPECT_EQ(history[0].Size, 0);
  EXPECT_EQ(history[0].Text, "hello there");
  EXPECT_EQ(history[0].From, "Rina");
  EXPECT_TRUE(t.lines().empty());

  // The list carries the whole item in its field order; the sender key never leaves.
  auto texts = parsed(callFront(app, "GET", "/api/texts"))["texts"];
  ASSERT_EQ(texts.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : texts[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "text", "senderName", "senderIP", "status", "created"}));
  EXPECT_EQ(texts[0]["text"], "hello there");
  EXPECT_EQ(texts[0]["senderIP"], "192.168.1.20");
  EXPECT_TRUE(vq::json::parseTime(texts[0]["created"].get<std::string>()));
}

TEST(Texts, TextAcceptedOnArrivalIsRecordedAndPrinted) {
  TestApp t(offline("TEST-PC", true));
  vq::App& app = t.app();
  EXPECT_EQ(send(app, "\t word \r\n")["status"], "approved");
  // A text sender's name of 100 characters stays whole; an empty one is the address.
  const std::string longName = repeat("\xe0\xa6\xb0", 100);
  // 100 characters of three, four and one byte, with a line break among the first 60: the line
  // shows it as "\n" and stays one line.
  const std::string hundred =
      repeat("\xe0\xa6\x85", 20) + "line\nbreak" + repeat("\xf0\x9f\x98\x80", 30) + repeat("x", 40);
  send(app, hundred, longName);
  send(app, "third", " ");
  EXPECT_EQ(t.lines(), (std::vector<std::string>{
                           "Text received from Rina: word",
                           "Text received from " + longName + ": " + repeat("\xe0\xa6\x85", 20) + "line\\nbreak" +
                               repeat("\xf0\x9f\x98\x80", 30),
                           "Text received from 192.168.1.20: third",
                       }));
  auto history = app.history.list();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[2].Text, "word");
  EXPECT_EQ(history[1].Text, hundred);
  EXPECT_EQ(history[1].From, longName);
  EXPECT_EQ(parsed(callFront(app, "GET", "/api/texts"))["texts"][1]["text"], hundred);
}

// A sender could give every text a name of a megabyte, and the history file and the list would
// carry each. What is kept is the name's first 100 characters, cut on a character's boundary.
TEST(Texts, SenderNamesAreBoundedWhereTheyAreKept) {
  TestApp t(offline("TEST-PC", true));
  vq::App& app = t.app();
  const std::string huge = repeat("\xe0\xa6\xb0", 349000);  // about a megabyte of Bengali letters
  EXPECT_EQ(send(app, "one", huge)["status"], "approved");
  EXPECT_EQ(send(app, "two", repeat("n", 101))["status"], "approved");
  auto history = app.history.list();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].From, repeat("\xe0\xa6\xb0", 100));
  EXPECT_EQ(history[0].From, repeat("n", 100));
  auto texts = parsed(callFront(app, "GET", "/api/texts"))["texts"];
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1]["senderName"], repeat("\xe0\xa6\xb0", 100));
  EXPECT_EQ(t.lines().at(0), "Text received from " + repeat("\xe0\xa6\xb0", 100) + ": one");
}

TEST(Texts, LimitIsCountedInCharacters) {
  TestApp t(offline("TEST-PC", true));
  vq::App& app = t.app();
  // Exactly 20000 three-byte characters, white space around them not counted.
  const std::string most = repeat("\xe2\x82\xac", 20000);
  EXPECT_EQ(send(app, " \n" + most + "\xe3\x80\x80")["status"], "approved");
  EXPECT_EQ(app.history.list().at(0).Text, most);

  struct Case {
    std::string method, body;
    int status;
    std::string reply;
  };
  const Case refused[] = {
      {"POST", textBody(most + "\xe2\x82\xac"), 413, "{\"error\":\"text too long (max 20000 characters)\"}\n"},
      {"POST", textBody(" \n\t\xc2\xa0\r\n"), 400, "{\"error\":\"empty text\"}\n"},
      {"POST", "{}", 400, "{\"error\":\"empty text\"}\n"},
      {"POST", R"({"text":42})", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", R"({"text":"a")", 400, "{\"error\":\"bad request\"}\n"},
      {"GET", textBody("hi"), 405, "{\"error\":\"POST only\"}\n"},
  };
  for (const auto& c : refused) {
    auto r = callFront(app, c.method, "/api/text", c.body, kPhone);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(r.body, c.reply);
  }
  // Nothing refused reached the table, the history or the console.
  EXPECT_EQ(parsed(callFront(app, "GET", "/api/texts"))["texts"].size(), 1u);
  EXPECT_EQ(app.history.list().size(), 1u);
  EXPECT_EQ(t.lines().size(), 1u);
}

TEST(Texts, JsonBombsAreRefusedAsBadRequests) {
  TestApp t(offline("TEST-PC", true));
  // Within the 1 MiB a body may have: nesting a megabyte deep, and an object of 130,000 keys.
  std::string deep = "{\"text\":" + std::string(500000, '[') + std::string(500000, ']') + "}";
  std::string wide = "{";
  const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < 130000; ++i) {  // keys of three characters: the object fits the 1 MiB
    wide += '"';
    for (int n = i, k = 0; k < 3; ++k, n /= 62) wide += digits[static_cast<std::size_t>(n % 62)];
    wide += "\":0,";
  }
  wide += "\"text\":\"hi\"}";
  ASSERT_LE(wide.size(), 1024u * 1024u);
  for (const auto& body : {deep, wide}) {
    auto r = callFront(t.app(), "POST", "/api/text", body, kPhone);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"bad request\"}\n");
  }
  EXPECT_TRUE(t.app().history.list().empty());
  // An ordinary text still goes through.
  EXPECT_EQ(send(t.app(), "hello")["status"], "approved");
}

TEST(Texts, StatusOfUnknownTexts) {
  TestApp t(offline());
  for (const char* target : {"/api/text/status", "/api/text/status?id=", "/api/text/status?id=0123456789abcdef"}) {
    auto r = callFront(t.app(), "GET", target, "", kPhone);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "{\"error\":\"unknown text\"}\n");
  }
}

TEST(Texts, ListHoldsTheFiftyNewestApprovedOnly) {
  TestApp t(offline("TEST-PC", true));
  vq::App& app = t.app();
  app.clock.freeze();
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    ids.push_back(send(app, "text " + std::to_string(i))["id"]);
    app.clock.advance(std::chrono::seconds(1));
  }
  // Newer texts that are pending or rejected never show.
  app.settings.apply("TEST-PC", false, nullptr);
  send(app, "waiting");
  std::string rejected = send(app, "refused")["id"];
  callFront(app, "POST", "/api/pending/reject", actionBody("text", rejected));

  auto texts = parsed(callFront(app, "GET", "/api/texts"))["texts"];
  ASSERT_EQ(texts.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(texts[i]["id"], ids[59 - i]) << i;
    EXPECT_EQ(texts[i]["status"], "approved");
  }
  // Only the page on this PC reads them.
  auto r = callFront(app, "GET", "/api/texts", "", kPhone);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "{\"error\":\"this can only be done on the receiving PC itself\"}\n");
}
