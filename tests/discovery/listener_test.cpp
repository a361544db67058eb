// The listener on a loopback port, fed by datagrams the test sends itself.
#include <gtest/gtest.h>

#include "discovery/listener.h"
#include "discovery/udp_socket.h"
#include "platform/task_group.h"
#include "support/eventually.h"
#include "support/test_app.h"
#include "support/udp.h"

using namespace std::chrono_literals;

using vq::test::offline;

namespace {

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = vq::test::freeUdpPort();
    tasks_.start([this](const vq::StopSignal& stop) { vq::discoveryListen(t_.app().discoveryContext, port_, stop); });
    // Datagrams sent before the listener's socket is bound are lost: knock until it answers.
    ASSERT_TRUE(vq::test::eventually(5s, [&] {
      sender_.sendTo(port_, R"({"app":"velquora","id":"marker","name":"w","port":1})");
      return find("marker") != nullptr;
    }));
  }

  std::shared_ptr<const vq::Peer> find(const std::string& id) {
    for (const auto& p : t_.app().peerTable.livePeers()) {
      if (p->ID == id) return p;
    }
    return nullptr;
  }

  // Sends payload, then a good announce behind it; once that one is listed, the first has been
  // handled too (one socket, one sender, in order). Every announce here comes from 127.0.0.1,
  // which may hold kMaxPeerIdsPerAddress ids, so the marker is one id under a new name each time.
  void sendAndSettle(const std::string& payload) {
    std::string name = "m" + std::to_string(markers_++);
    sender_.sendTo(port_, payload);
    sender_.sendTo(port_, R"({"app":"velquora","id":"marker","name":")" + name + R"(","port":1})");
    ASSERT_TRUE(vq::test::eventually(5s, [&] {
      auto m = find("marker");
      return m && m->Name == name;
    })) << "listener stopped listening";
  }

  vq::test::TestApp t_{offline()};
  vq::TaskGroup tasks_;  // after the app: stopped before it goes
  vq::test::TestUdp sender_;
  int port_ = 0;
  int markers_ = 0;
};

}  // namespace

TEST_F(Listener, DropsWhatIsNotAnAcceptableAnnounce) {
  struct Case {
    const char* why;
    std::string payload;
  };
  std::string pad(3000, ' ');
  for (const Case& c : {
           Case{"other app", R"({"app":"other","id":"bad","name":"n","port":1})"},
           Case{"tag case", R"({"app":"Velquora","id":"bad","name":"n","port":1})"},
           Case{"own id", R"({"app":"velquora","id":"0123456789abcdef","name":"me","port":1})"},
           Case{"port 0", R"({"app":"velquora","id":"bad","name":"n","port":0})"},
           Case{"port -1", R"({"app":"velquora","id":"bad","name":"n","port":-1})"},
           Case{"port 65536", R"({"app":"velquora","id":"bad","name":"n","port":65536})"},
           Case{"port 99,999,999,999", R"({"app":"velquora","id":"bad","name":"n","port":99999999999})"},
           Case{"no port", R"({"app":"velquora","id":"bad","name":"n"})"},
           Case{"trailing bytes", R"({"app":"velquora","id":"bad","name":"n","port":1}x)"},
           Case{"two values", R"({"app":"velquora","id":"bad","name":"n","port":1} {})"},
           Case{"port as text", R"({"app":"velquora","id":"bad","name":"n","port":"1"})"},
           Case{"not json", "velquora bad 1"},
           Case{"empty", ""},
           // Valid JSON followed by white space, but longer than the 2048-byte buffer.
           Case{"oversized", R"({"app":"velquora","id":"bad","name":"n","port":1})" + pad},
       }) {
    sendAndSettle(c.payload);
    EXPECT_FALSE(find("bad")) << c.why;
    EXPECT_FALSE(find("0123456789abcdef")) << c.why;
  }
}

TEST_F(Listener, TakesAnnouncesAsAnnouncedWithTheSourceAddress) {
  sendAndSettle(R"({"app":"velquora","id":"p1","name":"HOME","port":8765,"version":"3.0.1"})");
  auto p = find("p1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->IP, "127.0.0.1");
  EXPECT_EQ(p->Port, 8765);  // the announced port, never the datagram's source port
  EXPECT_EQ(p->Version, "3.0.1");

  // Keys in any letter case, white space after the object, the ports at either end, any id.
  for (int port : {1, 65535}) {
    sendAndSettle("{\"APP\":\"velquora\",\"Id\":\"\",\"NAME\":\"x\",\"Port\":" + std::to_string(port) + "}\r\n ");
    ASSERT_TRUE(find(""));
    EXPECT_EQ(find("")->Port, port);
  }

  // A hostile name loses what would reorder the text beside it or break its line, and is made
  // harmless when written as JSON.
  sendAndSettle(R"({"app":"velquora","id":"p2","name":"<script>\u202e\u2028\"","port":1})");
  ASSERT_TRUE(find("p2"));
  auto reply = vq::test::callFront(t_.app(), "GET", "/api/peers");
  EXPECT_NE(reply.body.find(R"("name":"\u003cscript\u003e \"")"), std::string::npos) << reply.body;

  // A renamed peer is listed under its new name.
  sendAndSettle(R"({"app":"velquora","id":"p1","name":"HOME-2","port":8765})");
  EXPECT_EQ(find("p1")->Name, "HOME-2");
  EXPECT_EQ(find("p1")->Version, "");
}

TEST(ListenerPort, PortThatCannotBeBoundGivesTheNoteAndEnds) {
  // Another copy of the program holds the port on the any-address.
  std::string error;
  int busy = vq::test::freeUdpPort();
  auto holder = vq::UdpSocket::open(busy, error);
  ASSERT_TRUE(holder) << error;
  struct Case {
    std::int64_t port;
    std::string note;
  };
  for (const Case& c : {Case{busy, "listen udp4 0.0.0.0:" + std::to_string(busy) + ": bind: address already in use"},
                        Case{70000, "listen udp4 0.0.0.0:70000: invalid port"}}) {
    vq::test::TestApp t(offline());
    vq::StopSignal never;
    vq::discoveryListen(t.app().discoveryContext, c.port, never);  // returns at once
    EXPECT_EQ(t.lines(), std::vector<std::string>{"Note: could not listen for other PCs (discovery off): " + c.note});
  }
}
