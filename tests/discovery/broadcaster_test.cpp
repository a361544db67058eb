/*
 * Checks how broadcast addresses are derived from a made-up interface list, then runs the real
 * broadcast loop in a task and reads its datagrams from a local UDP socket.
 */
#include <gtest/gtest.h>

#include "discovery/broadcaster.h"
#include "platform/task_group.h"
#include "services/lan.h"
#include "support/test_app.h"
#include "support/udp.h"

using namespace std::chrono_literals;
using vq::IPv4;
using vq::platform::InterfaceAddress;
using vq::platform::NetworkInterface;

using vq::test::offline;

namespace {

InterfaceAddress v4(IPv4 ip, IPv4 mask) { return {{ip.begin(), ip.end()}, {mask.begin(), mask.end()}}; }
// Builds the 16-byte IPv4-mapped form: ten zero bytes, two of 0xff, then the address. The mask is
// passed separately so that its length can differ from the address's.
InterfaceAddress mapped(IPv4 ip, std::vector<std::uint8_t> mask) {
  std::vector<std::uint8_t> a(10, 0);
  a.push_back(0xff);
  a.push_back(0xff);
  a.insert(a.end(), ip.begin(), ip.end());
  return {a, mask};
}
std::vector<std::string> dotted(const std::vector<IPv4>& ips) {
  std::vector<std::string> out;
  for (const auto& ip : ips) out.push_back(vq::dotted(ip));
  return out;
}
}  // namespace

TEST(SubnetBroadcasts, OnePerSubnetOfTheUpNonLoopbackInterfaces) {
  std::vector<std::uint8_t> v6(16, 0x20), mask16(16, 0xff);
  std::vector<NetworkInterface> ifs = {
      {"lo", true, true, {v4({127, 0, 0, 1}, {255, 0, 0, 0})}},
      {"eth0",
       true,
       false,
       {v4({192, 168, 1, 37}, {255, 255, 255, 0}), {v6, mask16}, v4({10, 1, 2, 3}, {255, 255, 0, 0})}},
      {"down0", false, false, {v4({172, 16, 0, 1}, {255, 255, 0, 0})}},
      // A second interface on the same subnet adds nothing.
      {"wlan0", true, false, {v4({192, 168, 1, 80}, {255, 255, 255, 0})}},
      // No mask, or a 16-byte mask on an IPv4-mapped address: skipped. A 4-byte one counts.
      {"odd0",
       true,
       false,
       {{{172, 17, 0, 1}, {}}, mapped({172, 18, 0, 1}, mask16), mapped({172, 19, 5, 1}, {255, 255, 255, 0})}},
  };
  EXPECT_EQ(dotted(vq::subnetBroadcastsOf(ifs)),
            (std::vector<std::string>{"192.168.1.255", "10.1.255.255", "172.19.5.255"}));
  EXPECT_TRUE(vq::subnetBroadcastsOf({}).empty());
}

TEST(Broadcaster, AnnouncesAtOnceThenEachCycleWithTheCurrentName) {
  vq::test::TestApp t(offline("OFFICE-PC"));
  t.app().serverPort = 8765;
  int port = vq::test::freeUdpPort();
  // The receiver must exist before the task starts, or the first announce could be sent with
  // nobody listening.
  vq::test::TestUdp receiver(port);
  vq::TaskGroup tasks;
  tasks.start([&](const vq::StopSignal& stop) {
    // The target list is replaced by loopback alone, so the datagrams reach the receiver without
    // depending on the machine's network.
    vq::discoveryBroadcast(t.app().discoveryContext, port, stop, [] { return std::vector<IPv4>{{127, 0, 0, 1}}; });
  });
  auto first = receiver.receive(1500ms);
  ASSERT_TRUE(first) << "the first announce goes out at once";
  EXPECT_EQ(*first, R"({"app":"velquora","id":"0123456789abcdef","name":"OFFICE-PC","port":8765,"version":"3.0.1"})");

  // The name changes while the loop is running; the next announce shows it only if the name is
  // read again each cycle.
  t.app().settings.apply("Renamed PC", false, nullptr);
  auto next = receiver.receive(5s);
  ASSERT_TRUE(next);
  EXPECT_NE(next->find(R"("name":"Renamed PC")"), std::string::npos) << *next;
  // The task uses t and port by reference, so it is stopped while both still exist.
  tasks.stop();
}
