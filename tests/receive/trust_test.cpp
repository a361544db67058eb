/*
 * Checks how a sender's address, id and name become the key that approval is decided on, and when
 * a key passes without approval. The first test runs a table through identifySender; the second
 * gives keys to the trust list and to approvalNeeded. Its steps share one app, so auto-accept
 * comes on last: after that, approvalNeeded no longer shows whether trust works.
 */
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
  // The name is trimmed before it is cut, so 59 letters and " tail" keep the space as character
  // 60. The limit counts characters, not bytes (70 two-byte letters leave 60 whole ones), and 0
  // means no limit. A blank id falls back to the address; any other keeps its spaces in the key.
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
  EXPECT_TRUE(vq::approvalNeeded(app, "id:a"));
  app.trust.trustKey("id:a");
  // Trusting a key twice must leave it trusted.
  app.trust.trustKey("id:a");
  EXPECT_TRUE(app.trust.isTrusted("id:a"));
  EXPECT_FALSE(vq::approvalNeeded(app, "id:a"));
  // Another browser on the same device has its own key.
  EXPECT_TRUE(vq::approvalNeeded(app, "id:b"));
  // Trusting an address covers senders from it without an id, not those with one.
  app.trust.trustKey("ip:192.168.1.20");
  EXPECT_FALSE(vq::approvalNeeded(app, vq::identifySender("192.168.1.20:1", "", "", 60).key));
  EXPECT_TRUE(vq::approvalNeeded(app, vq::identifySender("192.168.1.20:1", "c", "", 60).key));

  app.settings.apply("TEST-PC", true, nullptr);
  EXPECT_FALSE(vq::approvalNeeded(app, "id:b"));
  EXPECT_FALSE(app.trust.isTrusted("id:b"));  // auto-accept does not trust anybody
}
