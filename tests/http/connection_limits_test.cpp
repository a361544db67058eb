// The connection table on its own, with real sockets and made-up peer addresses: which places
// each kind of address may take, and which connection goes when a newcomer needs room.
#include "http/connection_limits.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/socket.h"

using vq::http::ConnectionBounds;
using vq::http::ConnectionPhase;
using vq::http::ConnectionTable;
namespace platform = vq::platform;

namespace {

// A connection as the table sees it: the server's end in the table, the client's end to see
// whether the table shut it down.
struct Conn {
  platform::Socket client, server;
  std::optional<ConnectionTable::Id> id;
  platform::PeerWait wait;  // what the connection's thread would tell of its waits
  // The table shut the server's end down: the client reads the end of the stream.
  bool cut() const {
    if (platform::waitReadable(client.native(), std::chrono::seconds(5)) != platform::Readiness::Readable) return false;
    char c;
    return client.receiveNow(&c, 1).status == platform::IoStatus::Eof;
  }
};

class Table {
 public:
  explicit Table(ConnectionBounds b) : table(b), listener_(*platform::listenTCP(0)) {}
  // A new connection from host, offered to the table.
  Conn& open(const std::string& host, bool loopback = false) {
    auto c = std::make_unique<Conn>();
    c->client = *platform::connectTCP("127.0.0.1", listener_.localPort());
    c->server = std::move(platform::accept(listener_).socket);
    c->id = table.admit(c->server.native(), host, loopback, &c->wait);
    conns_.push_back(std::move(c));
    return *conns_.back();
  }
  Conn& openIn(const std::string& host, ConnectionPhase phase) {
    Conn& c = open(host);
    EXPECT_TRUE(c.id) << host;
    if (c.id) table.setPhase(*c.id, phase);
    return c;
  }
  ConnectionTable table;

 private:
  platform::Socket listener_;
  std::vector<std::unique_ptr<Conn>> conns_;
};

}  // namespace

TEST(ConnectionTable, KeepsPlacesForThisPcAndForAddressesHoldingFew) {
  // 12 places: the last 2 for this PC, 2 more for addresses holding fewer than 2.
  Table t(ConnectionBounds{4, 12, 2, 2, 2});
  // Two addresses busy with 4 requests each: 8 places, all an address holding many may use.
  for (const char* host : {"10.0.0.1", "10.0.0.2"}) {
    for (int i = 0; i < 4; ++i) t.openIn(host, ConnectionPhase::Busy);
  }
  EXPECT_FALSE(t.open("10.0.0.1").id) << "past its own bound with nothing silent";
  // A newcomer gets in, and its second connection too; its third would leave it holding many.
  Conn& c1 = t.openIn("10.0.0.3", ConnectionPhase::Silent);
  t.openIn("10.0.0.3", ConnectionPhase::Silent);
  EXPECT_FALSE(t.open("10.0.0.3").id) << "an address holding 2 may not use the newcomers' places";
  EXPECT_EQ(t.table.size(), 10u);
  // Another newcomer still gets in: the address holding more gives up its oldest silent place.
  EXPECT_TRUE(t.open("10.0.0.4").id);
  EXPECT_TRUE(c1.cut());
  EXPECT_EQ(t.table.size(), 10u);
  // This PC has the last two places; past them it displaces nobody who holds no more than it.
  EXPECT_TRUE(t.open("127.0.0.1", true).id);
  EXPECT_TRUE(t.open("127.0.0.1", true).id);
  EXPECT_EQ(t.table.size(), 12u);
  EXPECT_FALSE(t.open("127.0.0.1", true).id);
}

TEST(ConnectionTable, NewcomerDisplacesFromTheAddressHoldingMostSilentFirstNeverBusy) {
  Table t(ConnectionBounds{8, 8, 0, 0, 0});
  Conn& a0 = t.openIn("10.0.0.1", ConnectionPhase::Busy);
  Conn& a1 = t.openIn("10.0.0.1", ConnectionPhase::Head);
  Conn& a2 = t.openIn("10.0.0.1", ConnectionPhase::Silent);
  Conn& a3 = t.openIn("10.0.0.1", ConnectionPhase::Head);
  Conn& a4 = t.openIn("10.0.0.1", ConnectionPhase::Silent);
  Conn& b0 = t.openIn("10.0.0.2", ConnectionPhase::Silent);
  Conn& b1 = t.openIn("10.0.0.2", ConnectionPhase::Silent);
  t.openIn("10.0.0.2", ConnectionPhase::Silent);
  EXPECT_EQ(t.table.silentCount(), 5u);
  // .1 holds 5, .2 holds 3: .1's silent ones go, oldest first.
  EXPECT_TRUE(t.open("10.0.1.1").id);
  EXPECT_TRUE(a2.cut());
  EXPECT_TRUE(t.open("10.0.1.2").id);
  EXPECT_TRUE(a4.cut());
  // Both hold 3 now: of equals, a silent connection goes before a stalled head.
  EXPECT_TRUE(t.open("10.0.1.3").id);
  EXPECT_TRUE(b0.cut());
  // .1 holds the most (3, one busy): its stalled heads go, the one begun first first.
  EXPECT_TRUE(t.open("10.0.1.4").id);
  EXPECT_TRUE(a1.cut());
  // Both hold 2: .2's silent one goes before .1's stalled head.
  EXPECT_TRUE(t.open("10.0.1.5").id);
  EXPECT_TRUE(b1.cut());
  // .2, holding 1, may take only from an address holding 3 or more; taking from one holding 2
  // would only trade places.
  EXPECT_FALSE(t.open("10.0.0.2").id);
  // A newcomer takes .1's last stalled head; its busy connection stays.
  EXPECT_TRUE(t.open("10.0.1.6").id);
  EXPECT_TRUE(a3.cut());
  // Now nobody holds two: nobody gives a place up.
  EXPECT_FALSE(t.open("10.0.1.7").id);
  EXPECT_TRUE(t.table.setPhase(*a0.id, ConnectionPhase::Busy)) << "the busy connection was never cut";
}

TEST(ConnectionTable, SilentConnectionWithBytesWaitingIsNotTakenForSilent) {
  Table t(ConnectionBounds{8, 2, 0, 0, 0});
  Conn& first = t.openIn("10.0.0.1", ConnectionPhase::Silent);
  Conn& second = t.openIn("10.0.0.1", ConnectionPhase::Silent);
  // The first one's next request has arrived, though its thread has not said so yet.
  ASSERT_TRUE(first.client.sendAll("GET / HTTP/1.1\r\n"));
  ASSERT_EQ(platform::waitReadable(first.server.native(), std::chrono::seconds(5)), platform::Readiness::Readable);
  EXPECT_TRUE(t.open("10.0.1.1").id);
  EXPECT_TRUE(second.cut());
  EXPECT_TRUE(t.table.setPhase(*first.id, ConnectionPhase::Head));
}

TEST(ConnectionTable, CrowdedFromHalfTheTotal) {
  Table t(ConnectionBounds{8, 4, 0, 0, 0});
  t.open("10.0.0.1");
  EXPECT_FALSE(t.table.crowded());
  Conn& c = t.open("10.0.0.2");
  EXPECT_TRUE(t.table.crowded());
  t.table.leave(*c.id);
  EXPECT_FALSE(t.table.crowded());
}

// A connection being served goes for a newcomer only once it has waited on its peer for the bound
// with no byte moved, after silent ones and stalled heads, the longest stalled first; one that
// reads or writes, or whose handler works, stays.
TEST(ConnectionTable, ConnectionsStalledWhileServedMakeRoomAfterSilentAndHeadsLongestFirst) {
  using Direction = platform::PeerWait::Direction;
  ConnectionBounds bounds{8, 6, 0, 0, 0};
  bounds.stalledAfter = std::chrono::seconds(1);
  Table t(bounds);
  const auto now = platform::PeerWait::Clock::now();
  Conn& silent = t.openIn("10.0.0.1", ConnectionPhase::Silent);
  Conn& head = t.openIn("10.0.0.1", ConnectionPhase::Head);
  Conn& replyUnread = t.openIn("10.0.0.1", ConnectionPhase::Busy);
  replyUnread.wait.begin(Direction::Writing, now - std::chrono::seconds(10));
  Conn& bodyStopped = t.openIn("10.0.0.1", ConnectionPhase::Busy);
  bodyStopped.wait.begin(Direction::Reading, now - std::chrono::seconds(5));
  // A wait just begun: a read between two segments of a body that flows.
  Conn& moving = t.openIn("10.0.0.1", ConnectionPhase::Busy);
  moving.wait.begin(Direction::Reading, now);
  // A handler at work (hashing, flushing a file): it waits on nobody.
  Conn& working = t.openIn("10.0.0.1", ConnectionPhase::Busy);

  EXPECT_TRUE(t.open("10.0.1.1").id);
  EXPECT_TRUE(silent.cut());
  EXPECT_TRUE(t.open("10.0.1.2").id);
  EXPECT_TRUE(head.cut());
  EXPECT_TRUE(t.open("10.0.1.3").id);
  EXPECT_TRUE(replyUnread.cut()) << "stalled longest";
  // Bytes of the stopped body have come and wait for its thread: it is not stalled.
  ASSERT_TRUE(bodyStopped.client.sendAll("x"));
  ASSERT_EQ(platform::waitReadable(bodyStopped.server.native(), std::chrono::seconds(5)),
            platform::Readiness::Readable);
  EXPECT_FALSE(t.open("10.0.1.4").id);
  // Its thread took them, and has waited again for long with nothing more coming.
  char c;
  ASSERT_EQ(bodyStopped.server.receiveNow(&c, 1).status, platform::IoStatus::Ok);
  bodyStopped.wait.moved();
  bodyStopped.wait.begin(Direction::Reading, now - std::chrono::seconds(3));
  EXPECT_TRUE(t.open("10.0.1.5").id);
  EXPECT_TRUE(bodyStopped.cut());
  // Left: the one moving and the one working, which no newcomer displaces.
  EXPECT_FALSE(t.open("10.0.1.6").id);
  EXPECT_TRUE(t.table.setPhase(*moving.id, ConnectionPhase::Busy)) << "the moving connection was never cut";
  EXPECT_TRUE(t.table.setPhase(*working.id, ConnectionPhase::Busy)) << "the working connection was never cut";
}
