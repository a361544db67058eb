#include "receive/trust.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/test_app.h"
#include "support/text.h"

using vq::test::repeat;

TEST(SenderIdentity, KeysNamesAndHosts) {
  struct Case {
    std::string peer, senderId, senderName;
    std::size_t limit;
    std::string host, key, name;
  };
  const Case cases[] = {
      {"192.168.1.20:51000", "abc", "Rina", 60, "192.168.1.20", "id:abc", "Rina"},
      {"192.168.1.20:51000", " abc ", "  Rina\t", 60, "192.168.1.20", "id: abc ", "Rina"},
      {"192.168.1.20:51000", "", "", 60, "192.168.1.20", "ip:192.168.1.20", "192.168.1.20"},
      {"192.168.1.20:51000", " \t ", "\xe3\x80\x80 ", 60, "192.168.1.20", "ip:192.168.1.20", "192.168.1.20"},
      {"[fe80::1]:8765", "", "Tab", 60, "fe80::1", "ip:fe80::1", "Tab"},
      {"odd-peer", "", "", 60, "odd-peer", "ip:odd-peer", "odd-peer"},
      {"10.0.0.1:1", "x", repeat("n", 60), 60, "10.0.0.1", "id:x", repeat("n", 60)},
      {"10.0.0.1:1", "x", repeat("n", 61), 60, "10.0.0.1", "id:x", repeat("n", 60)},
      {"10.0.0.1:1", "x", repeat("\xc3\xa9", 70), 60, "10.0.0.1", "id:x", repeat("\xc3\xa9", 60)},
      {"10.0.0.1:1", "x", repeat("n", 59) + " tail", 60, "10.0.0.1", "id:x", repeat("n", 59) + " "},
      {"10.0.0.1:1", "x", repeat("t", 100), 0, "10.0.0.1", "id:x", repeat("t", 100)},
      // Names that lie lose what would reorder or hide the text beside them.
      {"10.0.0.1:1", "x", "Boss \u202e)1.0.0.721(", 60, "10.0.0.1", "id:x", "Boss )1.0.0.721("},
      {"10.0.0.1:1", "x", "\u200b Rina\u2060", 60, "10.0.0.1", "id:x", "Rina"},
      {"10.0.0.1:1", "x", "\u200b\u202e\u2066", 60, "10.0.0.1", "id:x", "10.0.0.1"},
      // Bounded, on a character's boundary; a joiner whose letter was cut away does not end it.
      {"10.0.0.1:1", "x", repeat("n", 1000000), 100, "10.0.0.1", "id:x", repeat("n", 100)},
      {"10.0.0.1:1", "x", repeat("\u09b0", 101), 100, "10.0.0.1", "id:x", repeat("\u09b0", 100)},
      {"10.0.0.1:1", "x", repeat("n", 59) + "\u09b0\u200d\u09cd\u09af", 61, "10.0.0.1", "id:x",
       repeat("n", 59) + "\u09b0"},
      {"10.0.0.1:1", "x", "\u09b0\u200d\u09cd\u09af\u09be\u09ac", 100, "10.0.0.1", "id:x",
       "\u09b0\u200d\u09cd\u09af\u09be\u09ac"},
  };
  for (const auto& c : cases) {
    auto s = vq::identifySender(c.peer, c.senderId, c.senderName, c.limit);
    EXPECT_EQ(s.remoteHost, c.host) << c.peer;
    EXPECT_EQ(s.key, c.key) << c.senderId;
    EXPECT_EQ(s.name, c.name) << c.senderName;
  }
}

TEST(SenderTrust, ApprovalFollowsAutoAcceptThenTrust) {
  vq::test::TestAppOptions opts;
  opts.serve = false;
  vq::test::TestApp t(opts);
  vq::ReceiveContext& app = t.app().receiveContext;
  const std::string phone = "192.168.1.20";
  EXPECT_TRUE(vq::approvalNeeded(app, "id:a", phone));
  app.trust.trustKey("id:a", phone);
  app.trust.trustKey("id:a", phone);
  EXPECT_TRUE(app.trust.isTrusted("id:a", phone));
  EXPECT_FALSE(vq::approvalNeeded(app, "id:a", phone));
  // Another browser on the same device has its own key; the same key from another address is
  // asked about again.
  EXPECT_TRUE(vq::approvalNeeded(app, "id:b", phone));
  EXPECT_TRUE(vq::approvalNeeded(app, "id:a", "192.168.1.66"));
  // Trusting an address covers senders from it without an id, not those with one.
  auto idless = vq::identifySender("192.168.1.21:1", "", "", 60);
  app.trust.trustKey(idless.key, idless.remoteHost);
  EXPECT_FALSE(vq::approvalNeeded(app, idless.key, idless.remoteHost));
  auto withId = vq::identifySender("192.168.1.21:1", "c", "", 60);
  EXPECT_TRUE(vq::approvalNeeded(app, withId.key, withId.remoteHost));

  app.settings.apply("TEST-PC", true, nullptr);
  EXPECT_FALSE(vq::approvalNeeded(app, "id:b", phone));
  EXPECT_FALSE(app.trust.isTrusted("id:b", phone));  // auto-accept does not trust anybody
}

namespace {

using vq::test::callFront;

std::string status(const vq::test::CallResult& r) {
  return vq::json::parseOnly(r.body).value_or(nullptr).value("status", "");
}

vq::test::CallResult textFrom(vq::App& app, const std::string& peer, const std::string& senderId,
                              const std::string& text) {
  vq::json::Value b = vq::json::Value::object();
  b["text"] = text;
  b["senderName"] = "Rina's phone";
  b["senderId"] = senderId;
  return callFront(app, "POST", "/api/text", vq::json::dump(b), peer);
}

vq::test::CallResult fileFrom(vq::App& app, const std::string& peer, const std::string& senderId,
                              const std::string& relPath) {
  vq::json::Value b = vq::json::Value::object();
  b["name"] = relPath;
  b["size"] = 10;
  b["senderName"] = "Rina's phone";
  b["senderId"] = senderId;
  return callFront(app, "POST", "/api/upload/start", vq::json::dump(b), peer);
}

}  // namespace

// Trust given to "Rina's phone" at its address is not taken by another address presenting the
// same sender id (it travels in every start and every text): there a text and a program file
// wait for the user. From Rina's own address they go through, and a sender without an id is
// trusted by its address as before.
TEST(SenderTrust, TrustHoldsForTheIdAtTheAddressItWasGivenFrom) {
  vq::test::TestApp t(vq::test::offline());
  vq::App& app = t.app();
  const std::string rina = "192.168.1.20:51000", copier = "192.168.1.66:40000";
  auto first = textFrom(app, rina, "dev-rina", "hello");
  ASSERT_EQ(status(first), "pending");
  vq::json::Value approve = vq::json::Value::object();
  approve["kind"] = "text";
  approve["id"] = vq::json::parseOnly(first.body)->value("id", "");
  approve["trust"] = true;
  ASSERT_EQ(callFront(app, "POST", "/api/pending/approve", vq::json::dump(approve)).status, 200);

  EXPECT_EQ(status(textFrom(app, copier, "dev-rina", "click this link")), "pending");
  EXPECT_EQ(status(fileFrom(app, copier, "dev-rina", "update.exe")), "pending");
  EXPECT_EQ(status(textFrom(app, rina, "dev-rina", "from Rina again")), "approved");
  EXPECT_EQ(status(fileFrom(app, "192.168.1.20:51001", "dev-rina", "photo.jpg")), "approved");

  auto pending = vq::json::parseOnly(callFront(app, "GET", "/api/pending").body).value_or(nullptr)["pending"];
  ASSERT_EQ(pending.size(), 2u) << pending;
  for (const auto& p : pending) EXPECT_EQ(p["senderIP"], "192.168.1.66") << p;

  // The address that sends without an id.
  auto idless = textFrom(app, "192.168.1.21:5000", "", "no id");
  approve["id"] = vq::json::parseOnly(idless.body)->value("id", "");
  ASSERT_EQ(callFront(app, "POST", "/api/pending/approve", vq::json::dump(approve)).status, 200);
  EXPECT_EQ(status(textFrom(app, "192.168.1.21:5001", "", "no id again")), "approved");
  EXPECT_EQ(status(textFrom(app, "192.168.1.21:5001", "dev-other", "an id from there")), "pending");
  EXPECT_EQ(status(textFrom(app, "192.168.1.22:5000", "", "no id, another address")), "pending");
}
