// Two copies of the program on a network of their own: two network namespaces joined by a
// veth pair on 10.251.51.0/24, each with a default route through its link as a LAN with a
// gateway has (without one Linux refuses a send to 255.255.255.255). Nothing leaves them.
// Linux-only: network namespaces and veth pairs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "base/json.h"
#include "discovery/peer_table.h"
#include "platform/platform.h"
#include "support/network_linux.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using vq::test::Process;

namespace {

using vq::test::realRoot;

std::optional<std::string> run(const std::vector<std::string>& argv) { return vq::test::runOrFail(argv); }

// Two namespaces "a" and "b" and the link between them. Whatever was made is removed in the
// destructor, also when a step failed half-way.
class TwoHosts {
 public:
  static constexpr const char* kAddrA = "10.251.51.1";
  static constexpr const char* kAddrB = "10.251.51.2";

  TwoHosts() {
    std::string tag = std::to_string(::getpid());
    a_ = "vqdisc" + tag + "a";
    b_ = "vqdisc" + tag + "b";
  }
  ~TwoHosts() {
    // The veth pair goes with the namespaces that hold it.
    for (const auto& ns : made_) (void)vq::platform::runProgram({"ip", "netns", "delete", ns});
    if (linkInHost_) (void)vq::platform::runProgram({"ip", "link", "delete", linkA()});
  }

  bool build() {
    for (const auto& ns : {a_, b_}) {
      if (!run({"ip", "netns", "add", ns})) return false;
      made_.push_back(ns);
    }
    if (!run({"ip", "link", "add", linkA(), "type", "veth", "peer", "name", linkB()})) return false;
    linkInHost_ = true;
    if (!run({"ip", "link", "set", linkA(), "netns", a_}) || !run({"ip", "link", "set", linkB(), "netns", b_})) {
      return false;
    }
    linkInHost_ = false;
    struct Side {
      std::string ns, link, addr, gateway;
    };
    for (const Side& s : {Side{a_, linkA(), kAddrA, kAddrB}, Side{b_, linkB(), kAddrB, kAddrA}}) {
      if (!run({"ip", "-n", s.ns, "link", "set", "lo", "up"}) ||
          !run({"ip", "-n", s.ns, "addr", "add", s.addr + "/24", "dev", s.link}) ||
          !run({"ip", "-n", s.ns, "link", "set", s.link, "up"}) ||
          !run({"ip", "-n", s.ns, "route", "add", "default", "via", s.gateway, "dev", s.link})) {
        return false;
      }
    }
    return true;
  }

  // A second device on b's side, at kAddrDevice: what b sends to a's address leaves from there.
  // The program copy in b keeps announcing from kAddrB (its broadcasts take b's first address).
  bool addDevice() {
    return run({"ip", "-n", b_, "addr", "add", std::string(kAddrDevice) + "/24", "dev", linkB()}) &&
           run({"ip", "-n", b_, "route", "add", std::string(kAddrA) + "/32", "dev", linkB(), "src", kAddrDevice});
  }
  static constexpr const char* kAddrDevice = "10.251.51.3";

  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }
  std::string linkA() const { return a_ + "0"; }
  std::string linkB() const { return b_ + "0"; }

 private:
  std::string a_, b_;
  std::vector<std::string> made_;
  bool linkInHost_ = false;
};

// One copy of the program inside a namespace, on the default ports.
class Copy {
 public:
  Copy(const std::string& ns, const std::string& name, const vq::test::TempDir& dir)
      : ns_(ns),
        process_({"ip", "netns", "exec", ns, VQ_BINARY, "-no-open", "-config", dir / (name + "/config.json"), "-dir",
                  dir / (name + "/received"), "-name", name}) {}

  Process& process() { return process_; }

  std::optional<vq::json::Value> get(const std::string& path, const std::vector<std::string>& curlArgs = {}) {
    std::vector<std::string> argv{"ip", "netns", "exec", ns_, "curl", "-sS", "--noproxy", "*", "--max-time", "5"};
    argv.insert(argv.end(), curlArgs.begin(), curlArgs.end());
    argv.push_back("http://127.0.0.1:8765" + path);
    auto r = vq::platform::runProgram(argv);
    if (!r.ok() || r->exitStatus != 0) return std::nullopt;
    return vq::json::parseOnly(r->output);
  }

  // The peers this copy lists now.
  std::vector<vq::json::Value> peers() {
    auto v = get("/api/peers");
    if (!v || !(*v)["peers"].is_array()) return {};
    return std::vector<vq::json::Value>((*v)["peers"].begin(), (*v)["peers"].end());
  }

  std::optional<vq::json::Value> peerNamed(const std::string& name) {
    for (auto& p : peers()) {
      if (p["name"] == name) return p;
    }
    return std::nullopt;
  }

 private:
  std::string ns_;
  Process process_;
};

// A device that sends announces to a's discovery port from kAddrDevice, without end, until
// stopped: bash writes each datagram through /dev/udp. An announce carries the id and name given,
// with "$i" in them replaced by a counter from 1 to ids, and port 8765.
std::unique_ptr<Process> announcer(const TwoHosts& net, const std::string& id, const std::string& name, int ids) {
  // In single quotes for bash, which are left for the counter.
  std::string payload = R"({"app":"velquora","id":")" + id + R"(","name":")" + name + R"(","port":8765})";
  for (std::size_t at = 0; (at = payload.find("$i", at)) != std::string::npos; at += 4) payload.replace(at, 2, "'$i'");
  std::string script = "while :; do for i in $(seq " + std::to_string(ids) + "); do printf '%s' '" + payload +
                       "' > /dev/udp/" + TwoHosts::kAddrA + "/8766 || exit 1; done; done";
  return std::make_unique<Process>(std::vector<std::string>{"ip", "netns", "exec", net.b(), "bash", "-c", script});
}

std::vector<vq::json::Value> from(const std::vector<vq::json::Value>& peers, const std::string& ip) {
  std::vector<vq::json::Value> out;
  for (const auto& p : peers) {
    if (p["ip"] == ip) out.push_back(p);
  }
  return out;
}

}  // namespace

TEST(DiscoveryNetwork, TwoCopiesOnTwoHostsFindEachOther) {
  if (!realRoot()) GTEST_SKIP() << "needs root to make network namespaces (CI runs as root)";
  TwoHosts net;
  ASSERT_TRUE(net.build());
  vq::test::TempDir dir;
  Copy alpha(net.a(), "Alpha", dir);
  Copy bravo(net.b(), "Bravo", dir);
  ASSERT_TRUE(alpha.process().waitForOutput("Keep this window open.", 20s)) << alpha.process().output();
  ASSERT_TRUE(bravo.process().waitForOutput("Keep this window open.", 20s)) << bravo.process().output();
  // Each copy prints its LAN address; neither could fail to listen.
  EXPECT_NE(alpha.process().output().find("      http://10.251.51.1:8765\n"), std::string::npos);
  EXPECT_EQ(alpha.process().output().find("Note:"), std::string::npos);

  std::optional<vq::json::Value> seenByAlpha, seenByBravo;
  ASSERT_TRUE(vq::test::eventually(10s,
                                   [&] {
                                     seenByAlpha = alpha.peerNamed("Bravo");
                                     seenByBravo = bravo.peerNamed("Alpha");
                                     return seenByAlpha && seenByBravo;
                                   }))
      << alpha.process().output() << bravo.process().output();
  EXPECT_EQ((*seenByAlpha)["ip"], TwoHosts::kAddrB);
  EXPECT_EQ((*seenByAlpha)["port"], 8765);
  EXPECT_EQ((*seenByAlpha)["version"], "3.0.1");
  EXPECT_EQ((*seenByBravo)["ip"], TwoHosts::kAddrA);

  // A copy never lists itself, though its own broadcasts come back to it.
  auto self = alpha.get("/api/peers");
  ASSERT_TRUE(self);
  EXPECT_EQ((*self)["self"]["ips"], vq::json::Value::array({TwoHosts::kAddrA}));
  EXPECT_EQ((*self)["peers"].size(), 1u) << vq::json::dump(*self);
  EXPECT_EQ((*self)["peers"][0]["id"], (*seenByAlpha)["id"]);
  EXPECT_EQ((*seenByBravo)["id"], (*self)["self"]["id"]);

  // An address the PC gains is in the very next reply.
  ASSERT_TRUE(run({"ip", "-n", net.a(), "addr", "add", "10.251.51.11/24", "dev", net.linkA()}));
  auto info = alpha.get("/api/info");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["ips"], vq::json::Value::array({TwoHosts::kAddrA, "10.251.51.11"}));

  // A renamed copy is listed under its new name from its next announce on.
  ASSERT_TRUE(bravo.get("/api/settings",
                        {"-X", "POST", "-H", "Content-Type: application/json", "-d", R"({"name":"Bravo-2"})"}));
  ASSERT_TRUE(vq::test::eventually(8s, [&] { return alpha.peerNamed("Bravo-2").has_value(); }));
  EXPECT_FALSE(alpha.peerNamed("Bravo"));

  // A stopped copy is still listed for up to 10 seconds after its last announce, then not.
  bravo.process().kill();
  auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(alpha.peerNamed("Bravo-2"));
  ASSERT_TRUE(vq::test::eventually(20s, [&] { return alpha.peers().empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 7s);  // its last announce was at most 3 s before
}

// One device announcing 10,000 ids, again and again, once filled the table with 4,096 of them,
// and a PC started meanwhile was never listed. Now the device holds a PC's few ids, and the PC
// started during the flood is listed within its first announces.
TEST(DiscoveryNetwork, APCStartedDuringAFloodOfIdsFromOneAddressIsListed) {
  if (!realRoot()) GTEST_SKIP() << "needs root to make network namespaces (CI runs as root)";
  TwoHosts net;
  ASSERT_TRUE(net.build());
  ASSERT_TRUE(net.addDevice());
  vq::test::TempDir dir;
  Copy alpha(net.a(), "Alpha", dir);
  ASSERT_TRUE(alpha.process().waitForOutput("Keep this window open.", 20s)) << alpha.process().output();
  auto flood = announcer(net, "flood$i", "x", 10000);
  ASSERT_TRUE(vq::test::eventually(10s, [&] { return !from(alpha.peers(), TwoHosts::kAddrDevice).empty(); }))
      << flood->output();

  Copy bravo(net.b(), "Bravo", dir);
  ASSERT_TRUE(bravo.process().waitForOutput("Keep this window open.", 20s)) << bravo.process().output();
  std::vector<vq::json::Value> peers;
  ASSERT_TRUE(vq::test::eventually(10s,
                                   [&] {
                                     peers = alpha.peers();
                                     return !from(peers, TwoHosts::kAddrB).empty();
                                   }))
      << peers.size() << " peers listed";
  EXPECT_EQ(from(peers, TwoHosts::kAddrB)[0]["name"], "Bravo");
  EXPECT_EQ(from(peers, TwoHosts::kAddrDevice).size(), vq::kMaxPeerIdsPerAddress);
  EXPECT_EQ(peers.size(), vq::kMaxPeerIdsPerAddress + 1);
  EXPECT_EQ(flood->waitExit(0ms), -1) << "the flood stopped: " << flood->output();
}

// Another device re-announcing Bravo's id from its own address once took Bravo's card: the newest
// announce won. Now it is a second card, marked, and Bravo's card keeps Bravo's address in every
// sample; once the copy stops, Bravo stands alone again, unmarked.
TEST(DiscoveryNetwork, AnotherAddressAnnouncingAPCsIdGetsACardOfItsOwn) {
  if (!realRoot()) GTEST_SKIP() << "needs root to make network namespaces (CI runs as root)";
  TwoHosts net;
  ASSERT_TRUE(net.build());
  ASSERT_TRUE(net.addDevice());
  vq::test::TempDir dir;
  Copy alpha(net.a(), "Alpha", dir);
  Copy bravo(net.b(), "Bravo", dir);
  ASSERT_TRUE(alpha.process().waitForOutput("Keep this window open.", 20s)) << alpha.process().output();
  ASSERT_TRUE(bravo.process().waitForOutput("Keep this window open.", 20s)) << bravo.process().output();
  std::optional<vq::json::Value> seen;
  ASSERT_TRUE(vq::test::eventually(10s, [&] { return (seen = alpha.peerNamed("Bravo")).has_value(); }));
  const std::string id = (*seen)["id"];

  auto copier = announcer(net, id, "Bravo", 1);
  std::vector<vq::json::Value> peers;
  ASSERT_TRUE(vq::test::eventually(10s,
                                   [&] {
                                     peers = alpha.peers();
                                     return peers.size() == 2;
                                   }))
      << peers.size() << " peers listed";
  for (int sample = 0; sample < 16; ++sample) {
    peers = alpha.peers();
    ASSERT_EQ(peers.size(), 2u) << "sample " << sample;
    EXPECT_EQ(vq::json::dump(peers[0]).find("sameId"), std::string::npos) << peers[0];
    EXPECT_EQ(peers[0]["ip"], TwoHosts::kAddrB) << "sample " << sample;
    EXPECT_EQ(peers[0]["id"], id);
    EXPECT_EQ(peers[0]["sameName"], true);
    EXPECT_EQ(peers[1]["ip"], TwoHosts::kAddrDevice);
    EXPECT_EQ(peers[1]["id"], id);
    EXPECT_EQ(peers[1]["sameId"], true);
    EXPECT_EQ(peers[1]["sameName"], true);
  }

  copier->kill();
  ASSERT_TRUE(vq::test::eventually(20s, [&] { return (peers = alpha.peers()).size() == 1; }));
  EXPECT_EQ(peers[0]["ip"], TwoHosts::kAddrB);
  std::string alone = vq::json::dump(peers[0]);
  EXPECT_EQ(alone.find("same"), std::string::npos) << alone;
}
