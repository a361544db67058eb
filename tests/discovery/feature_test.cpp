// Discovery built alone, from exactly what its context names: no App, no other feature.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "discovery/feature.h"
#include "http/router.h"
#include "support/json_reply.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

// Builds the discovery routes from a hand-made context and sends one request through a bare
// router, to show that the feature needs nothing beyond the settings, console, peer table, own id
// and server port it is given. A recorded announce must come back as the single peer, and the
// context's values as "self".
TEST(DiscoveryFeatureAlone, PeersShowThisPCAndTheLiveOnes) {
  vq::test::TempDir dir;
  const std::string selfID = "00000000000000aa";
  std::atomic<int> serverPort{4321};
  vq::Console console([](std::string_view) {});
  vq::SettingsStore settings(dir / "config.json", "ALONE", false, dir.path());
  vq::PeerTable peerTable;
  vq::DiscoveryContext context{selfID, serverPort, console, settings, peerTable};
  vq::http::Router router(vq::discoveryRoutes(context));
  ASSERT_TRUE(peerTable.record(vq::Announce{"velquora", "00000000000000bb", "OTHER", 8765, "3.0.1"}, "10.0.0.7"));

  auto reply = vq::test::callHandler([&](vq::http::Request& req, vq::http::Response& resp) { router(req, resp); },
                                     "GET", "/api/peers", "", "192.168.1.20:40000");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto v = vq::test::parsed(reply);
  EXPECT_EQ(v["self"]["id"], selfID);
  EXPECT_EQ(v["self"]["name"], "ALONE");
  // The peer's port is 8765 and the caller's 40000, so 4321 can have come only from serverPort.
  EXPECT_EQ(v["self"]["port"], 4321);
  ASSERT_EQ(v["peers"].size(), 1u);
  EXPECT_EQ(v["peers"][0]["name"], "OTHER");
  EXPECT_EQ(v["peers"][0]["ip"], "10.0.0.7");
}

}  // namespace
