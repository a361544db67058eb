// The built program as a process: two copies on one host with the same discovery port.
#include <gtest/gtest.h>

#include "discovery/udp_socket.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/udp.h"

using namespace std::chrono_literals;
using vq::test::Process;

namespace {

// Starts two copies of the built program on one discovery port and checks that the second, which
// cannot bind it, prints its note and still serves its page. The copies share a temp folder but
// get their own settings and receive folders from their names, and HTTP port 0, so the discovery
// port is what they compete for. Order matters: the first copy must hold the port before the
// second starts, or the note could come from the wrong process.
std::vector<std::string> copyArgs(const vq::test::TempDir& dir, const std::string& name, int discoveryPort) {
  return {VQ_BINARY,
          "-no-open",
          "-port",
          "0",
          "-discovery-port",
          std::to_string(discoveryPort),
          "-config",
          dir / (name + "/config.json"),
          "-dir",
          dir / (name + "/received"),
          "-name",
          name};
}

// Whether some socket holds the UDP port on the any-address.
bool udpPortTaken(int port) {
  // Tries to bind the port itself: a failed open means it is taken.
  std::string error;
  return !vq::UdpSocket::open(port, error);
}

}  // namespace

TEST(DiscoveryProcess, SecondCopyOnOneHostPrintsTheNoteAndStillServes) {
  vq::test::TempDir dir;
  vq::test::writeAll(dir / "offered.txt", "offered");
  int discoveryPort = vq::test::freeUdpPort();

  auto firstArgs = copyArgs(dir, "first", discoveryPort);
  // One argument is a file and the other a folder, so the first copy has something to offer and
  // something to skip.
  firstArgs.insert(firstArgs.end(), {dir / "offered.txt", dir.path()});
  Process first(firstArgs);
  ASSERT_TRUE(first.waitForOutput("Keep this window open.", 20s)) << first.output();
  // The probe repeats until the first copy's socket is bound.
  ASSERT_TRUE(vq::test::eventually(10s, [&] { return udpPortTaken(discoveryPort); }));

  Process second(copyArgs(dir, "second", discoveryPort));
  std::string note =
      "Note: could not listen for other PCs (discovery off): listen udp4 0.0.0.0:" + std::to_string(discoveryPort) +
      ": bind: address already in use\n";
  ASSERT_TRUE(second.waitForOutput(note, 20s)) << second.output();
  ASSERT_TRUE(second.waitForOutput("Keep this window open.", 20s)) << second.output();
  // With -port 0 the number is known only from the console report.
  auto port = vq::test::reportedPort(second.output());
  ASSERT_TRUE(port) << second.output();
  vq::test::HttpClient client(*port);
  auto info = client.get("/api/info");
  EXPECT_EQ(info.status, 200);
  EXPECT_NE(info.body.find(R"("name":"second")"), std::string::npos) << info.body;
  EXPECT_NE(client.get("/api/peers").body.find(R"({"peers":[],)"), std::string::npos);

  // The first copy heard nothing wrong, and reports its offer and the skipped folder.
  std::string out = first.output();
  EXPECT_EQ(out.find("Note:"), std::string::npos) << out;
  EXPECT_NE(out.find("Skipping (not a file): " + dir.path() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  Offering for download (no copy is made):\n   - offered.txt\n\n  Keep this window open."),
            std::string::npos)
      << out;
}
