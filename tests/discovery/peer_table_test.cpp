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
  PeerTable t;
  int i = 0;
  for (const char* n : {"bob", "\xC3\x89mile", "Zed", "alice", "Alice", "bob"}) {
    t.record({"velquora", "id" + std::to_string(i), n, 1, ""}, "10.0.0." + std::to_string(i));
    ++i;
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

// One address that announces ever new ids holds a PC's few; PCs meanwhile are listed. Many
// addresses at their bound leave room for PCs heard for the first time.
TEST(PeerTable, AFloodOfNewIdsIsBoundedPerAddressAndInAll) {
  FakeClock clock;
  PeerTable t([&] { return clock.now; });
  std::size_t taken = 0;
  for (int i = 0; i < 10000; ++i) {
    taken += t.record({"velquora", "flood" + std::to_string(i), "x", 1, ""}, "10.0.0.66");
    // A PC started meanwhile, announcing every 3 seconds' worth of flood.
    if (i % 1000 == 500) {
      EXPECT_TRUE(t.record({"velquora", "office", "OFFICE", 8765, "3.0.1"}, "10.0.0.5"));
    }
  }
  EXPECT_EQ(taken, vq::kMaxPeerIdsPerAddress);
  EXPECT_EQ(names(t), (std::vector<std::string>{"OFFICE", "x", "x", "x", "x"}));
  // A known record is still updated; its address's next new id is not taken in.
  EXPECT_TRUE(t.record({"velquora", "flood0", "renamed", 1, ""}, "10.0.0.66"));
  EXPECT_FALSE(t.record({"velquora", "flood-new", "x", 1, ""}, "10.0.0.66"));

  // Addresses at their bound fill the table up to the room kept for newcomers...
  PeerTable all([&] { return clock.now; });
  const std::size_t crowded = (vq::kMaxPeers - vq::kPeerBounds.newcomerRoom) / vq::kMaxPeerIdsPerAddress;
  for (std::size_t a = 0; a < crowded; ++a) {
    for (std::size_t k = 0; k < vq::kMaxPeerIdsPerAddress; ++k) {
      ASSERT_TRUE(all.record({"velquora", "f" + std::to_string(a) + "-" + std::to_string(k), "x", 1, ""},
                             "10.1." + std::to_string(a / 256) + "." + std::to_string(a % 256)));
    }
  }
  // ...and PCs heard for the first time still come in, a restarted one with its second id too;
  // an address past those few is not given the newcomers' room.
  EXPECT_FALSE(all.record({"velquora", "one-more", "x", 1, ""}, "10.1.0.0"));
  EXPECT_TRUE(all.record({"velquora", "pc", "PC", 1, ""}, "10.3.0.1"));
  EXPECT_TRUE(all.record({"velquora", "pc-restarted", "PC", 1, ""}, "10.3.0.1"));
  EXPECT_FALSE(all.record({"velquora", "pc-third", "PC", 1, ""}, "10.3.0.1"));
  std::size_t newcomers = 0;
  while (all.record({"velquora", "n" + std::to_string(newcomers), "N", 1, ""},
                    "10.4." + std::to_string(newcomers / 256) + "." + std::to_string(newcomers % 256))) {
    ++newcomers;
  }
  EXPECT_EQ(newcomers, vq::kPeerBounds.newcomerRoom - 2);
  EXPECT_EQ(all.livePeers().size(), vq::kMaxPeers);
  // Once the flood has aged out, new ids come in again without anyone listing the table.
  clock.now += 11s;
  EXPECT_TRUE(all.record({"velquora", "newcomer", "N", 1, ""}, "10.1.0.0"));
  EXPECT_EQ(names(all), std::vector<std::string>{"N"});
}

namespace {

struct Listed {
  std::string name, ip;
  bool sameId, sameName, mixedScripts;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << "{" << l.name << " " << l.ip << (l.sameId ? " sameId" : "") << (l.sameName ? " sameName" : "")
            << (l.mixedScripts ? " mixedScripts" : "") << "}";
}

std::vector<Listed> listed(PeerTable& t, std::string_view selfName = "THIS-PC") {
  std::vector<Listed> out;
  for (const auto& l : vq::markPeers(t.livePeers(), selfName).peers) {
    out.push_back({l.peer->Name, l.peer->IP, l.marks.sameId, l.marks.sameName, l.peer->mixedScripts});
  }
  return out;
}

}  // namespace

// Another device re-announcing OFFICE's id from its own address gets a card of its own, marked;
// the card of OFFICE keeps OFFICE's address while OFFICE announces. Once OFFICE has been quiet
// for 10 seconds the other card stands alone, as a PC whose address changed does.
TEST(PeerTable, AnIdHeardFromASecondAddressIsASecondCardThatNeverReplacesTheFirst) {
  FakeClock clock;
  PeerTable t([&] { return clock.now; });
  const Announce office{"velquora", "0ff1ce0ff1ce0ff1", "OFFICE", 8765, "3.0.1"};
  ASSERT_TRUE(t.record(office, "192.168.1.10"));
  clock.now += 1s;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(t.record(office, "192.168.1.66"));  // the newest announce, again and again
    ASSERT_TRUE(t.record({"velquora", office.ID, "OFFICE", 9999, ""}, "192.168.1.66"));
  }
  clock.now += 2s;
  t.record(office, "192.168.1.10");
  EXPECT_EQ(listed(t), (std::vector<Listed>{{"OFFICE", "192.168.1.10", false, true, false},
                                            {"OFFICE", "192.168.1.66", true, true, false}}));
  EXPECT_EQ(t.livePeers()[0]->Port, 8765);

  // OFFICE stops; the other address goes on alone, unmarked.
  for (int i = 0; i < 4; ++i) {
    clock.now += 3s;
    t.record(office, "192.168.1.66");
  }
  EXPECT_EQ(listed(t), (std::vector<Listed>{{"OFFICE", "192.168.1.66", false, false, false}}));

  // A PC started again announces a new id from its address while the old one is heard: two
  // records of one address and one name, neither marked.
  PeerTable restart([&] { return clock.now; });
  restart.record({"velquora", "old", "HOME", 8765, ""}, "192.168.1.20");
  clock.now += 1s;
  restart.record({"velquora", "new", "HOME", 8765, ""}, "192.168.1.20");
  EXPECT_EQ(listed(restart), (std::vector<Listed>{{"HOME", "192.168.1.20", false, false, false},
                                                  {"HOME", "192.168.1.20", false, false, false}}));
}

// Names that lie: what reorders or hides text is gone from the name recorded; a name that looks
// like another PC's, or like this PC's own, is marked on every card that claims it; a name that
// mixes scripts as look-alikes do is marked. Names that only resemble each other are not.
TEST(PeerTable, NamesAreCleanedAndLookAlikesMarked) {
  PeerTable t;
  t.record({"velquora", "a", "Boss \xe2\x80\xae)1.0.0.721(", 1, ""}, "10.0.0.1");
  t.record({"velquora", "b", "OFFICE", 1, ""}, "10.0.0.2");
  t.record({"velquora", "c", "OFF\xe2\x80\x8bICE", 1, ""}, "10.0.0.3");  // zero-width space
  t.record({"velquora", "d",
            "OFF\xd0\x86"
            "CE",
            1, ""},
           "10.0.0.4");  // Cyrillic I
  t.record({"velquora", "e", "OFFICE-2", 1, ""}, "10.0.0.5");
  t.record({"velquora", "f", "this-pc", 1, ""}, "10.0.0.6");  // this PC's name, in small letters
  t.record({"velquora", "g", "\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe PC", 1, ""},
           "10.0.0.7");  // Bengali and Latin
  t.record({"velquora", "h", "\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe PC", 1, ""}, "10.0.0.7");  // its restart
  EXPECT_EQ(listed(t), (std::vector<Listed>{
                           {"Boss )1.0.0.721(", "10.0.0.1", false, false, false},
                           {"OFFICE", "10.0.0.2", false, true, false},
                           {"OFFICE", "10.0.0.3", false, true, false},
                           {"OFFICE-2", "10.0.0.5", false, false, false},
                           {"OFF\xd0\x86"
                            "CE",
                            "10.0.0.4", false, true, true},
                           {"this-pc", "10.0.0.6", false, true, false},
                           {"\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe PC", "10.0.0.7", false, false, false},
                           {"\xe0\xa6\xb0\xe0\xa6\xbf\xe0\xa6\xa8\xe0\xa6\xbe PC", "10.0.0.7", false, false, false},
                       }));
  EXPECT_TRUE(vq::markPeers(t.livePeers(), "THIS-PC").selfNameClaimed);
  EXPECT_FALSE(vq::markPeers(t.livePeers(), "THIS-PC-2").selfNameClaimed);
}

TEST(PeersRoute, MarksAreKeysOfTheirOwnAfterTheOthersAndOnlyWhenTrue) {
  vq::test::TestApp t(offline("OFFICE"));
  t.app().serverPort = 8777;
  auto& peers = t.app().peerTable;
  peers.record({"velquora", "p1", "HOME", 8765, "3.0.1"}, "192.168.1.9");
  peers.record({"velquora", "p1", "HOME", 8765, "3.0.1"}, "192.168.1.66");
  peers.record({"velquora", "p2",
                "\xd0\x9e"
                "FFICE",
                8765, ""},
               "192.168.1.67");  // Cyrillic O
  peers.record({"velquora", "p3", "LAPTOP", 8765, "3.0.1"}, "192.168.1.8");
  auto reply = vq::test::callFront(t.app(), "GET", "/api/peers");
  auto v = vq::json::parseOnly(reply.body);
  ASSERT_TRUE(v) << reply.body;
  std::vector<std::string> rows;
  for (auto p : (*v)["peers"]) {
    EXPECT_TRUE(vq::json::parseTime(p["LastSeen"].get<std::string>())) << p;
    p["LastSeen"] = "t";
    rows.push_back(vq::json::dump(p));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"({"id":"p1","name":"HOME","ip":"192.168.1.9","port":8765,"version":"3.0.1","LastSeen":"t",)"
                      R"("sameName":true})",
                      R"({"id":"p1","name":"HOME","ip":"192.168.1.66","port":8765,"version":"3.0.1","LastSeen":"t",)"
                      R"("sameId":true,"sameName":true})",
                      // A normal peer reads as it always did.
                      R"({"id":"p3","name":"LAPTOP","ip":"192.168.1.8","port":8765,"version":"3.0.1","LastSeen":"t"})",
                      "{\"id\":\"p2\",\"name\":\"\xd0\x9e"
                      R"(FFICE","ip":"192.168.1.67","port":8765,"LastSeen":"t",)"
                      R"("sameName":true,"mixedScripts":true})",
                  }));
  // A card claims this PC's name ("OFFICE" with a Cyrillic O): "self" says so, after its other keys.
  auto ips = vq::lanIPs();
  std::string ipsText = ips ? vq::json::dump(vq::json::Value(*ips)) : "null";
  EXPECT_EQ(vq::json::dump((*v)["self"]), R"({"id":"0123456789abcdef","ips":)" + ipsText +
                                              R"(,"name":"OFFICE","port":8777,"version":"3.0.1","sameName":true})");
}
