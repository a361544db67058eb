/*
 * Checks how long the peer table keeps a record, how it sorts and limits its records, and what
 * they look like as JSON and in the reply of /api/peers. The tests about age and flooding hand the
 * table a clock they move by hand, so ten seconds pass without waiting. What the table holds is
 * read back through livePeers, which leaves out expired records.
 */
#include <gtest/gtest.h>

#include "discovery/peer_table.h"
#include "services/lan.h"
#include "support/test_app.h"

using namespace std::chrono_literals;
using vq::Announce;
using vq::PeerTable;

using vq::test::offline;

namespace {

// Time stands still until a test adds to now; the table sees the change because its lambda
// captures the clock by reference.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

std::vector<std::string> names(PeerTable& t) {
  std::vector<std::string> out;
  for (const auto& p : t.livePeers()) out.push_back(p->Name);
  return out;
}

}  // namespace

TEST(PeerTable, PeersLiveTenSecondsAfterTheirLastAnnounce) {
  FakeClock clock;
  PeerTable t([&] { return clock.now; });
  EXPECT_TRUE(t.livePeers().empty());
  t.record({"velquora", "a", "A", 1, ""}, "10.0.0.1");
  // The limit is inclusive: at exactly 10s the peer is still listed, one nanosecond later it is
  // gone.
  clock.now += 10s;
  EXPECT_EQ(names(t), std::vector<std::string>{"A"});
  clock.now += 1ns;
  EXPECT_TRUE(names(t).empty());
  // A newer announce of the same id replaces the record, under its new name, and restarts its time.
  t.record({"velquora", "b", "B", 1, ""}, "10.0.0.2");
  clock.now += 6s;
  t.record({"velquora", "b", "B2", 2, ""}, "10.0.0.2");
  // Now 15s after B but 9s after B2: the record would be gone if the second announce had not
  // restarted its time.
  clock.now += 9s;
  EXPECT_EQ(names(t), std::vector<std::string>{"B2"});
  clock.now += 1s + 1ns;
  EXPECT_TRUE(names(t).empty());
}

TEST(PeerTable, SortsByNameInByteOrderAndKeepsEqualNames) {
  // Ids id0 to id5 differ, so both bobs stay. Byte order puts capitals before small letters (Z is
  // 0x5A, a is 0x61) and the accented name last, as it starts with 0xC3.
  PeerTable t;
  int i = 0;
  for (const char* n : {"bob", "\xC3\x89mile", "Zed", "alice", "Alice", "bob"}) {
    t.record({"velquora", "id" + std::to_string(i++), n, 1, ""}, "10.0.0.1");
  }
  EXPECT_EQ(names(t), (std::vector<std::string>{"Alice", "Zed", "alice", "bob", "bob", "\xC3\x89mile"}));
}

TEST(PeerTable, PeerJsonFieldsInOrderWithLastSeenUnderItsFieldName) {
  PeerTable t;
  t.record({"velquora", "a", "A<", 9000, "3.0.1"}, "192.168.1.7");
  t.record({"velquora", "b", "B", 9001, ""}, "192.168.1.8");
  auto peers = t.livePeers();
  ASSERT_EQ(peers.size(), 2u);
  std::string a = vq::json::dump(toJson(*peers[0]));
  std::string prefix = R"({"id":"a","name":"A\u003c","ip":"192.168.1.7","port":9000,"version":"3.0.1","LastSeen":")";
  ASSERT_EQ(a.substr(0, prefix.size()), prefix);
  auto seen = vq::json::parseTime(peers[0]->LastSeen.text);
  ASSERT_TRUE(seen);
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *seen), 60s);
  std::string b = vq::json::dump(toJson(*peers[1]));
  // An empty version leaves the key out instead of writing an empty string.
  EXPECT_EQ(b.find("version"), std::string::npos) << b;
}

TEST(PeersRoute, ListsLivePeersAndThisPC) {
  vq::test::TestApp t(offline("OFFICE"));
  t.app().serverPort = 8777;
  auto empty = vq::test::callFront(t.app(), "POST", "/api/peers", "", "192.168.1.50:4000");
  ASSERT_EQ(empty.status, 200);
  auto ips = vq::lanIPs();
  // A missing address list is written as null, so the expected text holds whether or not this
  // host's addresses can be read.
  std::string ipsText = ips ? vq::json::dump(vq::json::Value(*ips)) : "null";
  EXPECT_EQ(empty.body, R"({"peers":[],"self":{"id":"0123456789abcdef","ips":)" + ipsText +
                            R"(,"name":"OFFICE","port":8777,"version":"3.0.1"}})"
                            "\n");
  t.app().peerTable.record({"velquora", "p1", "HOME", 8765, "3.0.1"}, "192.168.1.9");
  auto one = vq::test::callFront(t.app(), "GET", "/api/peers");
  auto v = vq::json::parseOnly(one.body);
  ASSERT_TRUE(v);
  ASSERT_EQ((*v)["peers"].size(), 1u);
  EXPECT_EQ((*v)["peers"][0]["ip"], "192.168.1.9");
  EXPECT_EQ((*v)["peers"][0]["name"], "HOME");
}

TEST(PeerTable, AFloodOfNewIdsIsBounded) {
  FakeClock clock;
  PeerTable t([&] { return clock.now; });
  for (std::size_t i = 0; i < vq::kMaxPeers; ++i) {
    ASSERT_TRUE(t.record({"velquora", "flood" + std::to_string(i), "x", 1, ""}, "10.0.0.66"));
  }
  // Full of live records: a new id waits, a known one is still updated.
  EXPECT_FALSE(t.record({"velquora", "newcomer", "N", 1, ""}, "10.0.0.3"));
  EXPECT_TRUE(t.record({"velquora", "flood0", "renamed", 1, ""}, "10.0.0.66"));
  // Once the flood has aged out, new ids come in again without anyone listing the table.
  clock.now += 11s;
  // Here record itself has to make room, since nothing has called livePeers since the table filled
  // up.
  EXPECT_TRUE(t.record({"velquora", "newcomer", "N", 1, ""}, "10.0.0.3"));
  EXPECT_EQ(names(t), std::vector<std::string>{"N"});
}
