// Offers built alone, from exactly what its context names: no App, no other feature.
#include <gtest/gtest.h>

#include <string>

#include "http/router.h"
#include "offers/feature.h"
#include "support/json_reply.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

TEST(OffersFeatureAlone, ListsItsOffersAndOnlyThisPCClearsThem) {
  vq::test::TempDir dir;
  vq::SettingsStore settings(dir / "config.json", "ALONE", false, dir.path());
  // Neither file is created, so the sizes and the image flag in the listing can come only from
  // these entries and their names.
  vq::OfferList offers({vq::Offer{dir / "a.jpg", "a.jpg", 3}, vq::Offer{dir / "b.txt", "b.txt", 5}});
  vq::OffersContext context{settings, offers};
  vq::http::Router router(vq::offerRoutes(context));
  // Passes straight through the router; the peer address is the only thing that tells another
  // device from this PC.
  auto call = [&](const std::string& method, const std::string& target, const std::string& peer) {
    return vq::test::callHandler([&](vq::http::Request& req, vq::http::Response& resp) { router(req, resp); }, method,
                                 target, "", peer);
  };

  auto listed = vq::test::parsed(call("GET", "/api/offers", "192.168.1.20:40000"));
  EXPECT_EQ(listed["from"], "ALONE");
  ASSERT_EQ(listed["offers"].size(), 2u);
  EXPECT_EQ(listed["offers"][0]["name"], "a.jpg");
  EXPECT_EQ(listed["offers"][0]["image"], true);
  EXPECT_EQ(listed["offers"][1]["size"], 5);

  EXPECT_EQ(call("POST", "/api/offers/clear", "192.168.1.20:40000").status, 403);
  // The handlers work on this same list through the context, so it can be read directly: the
  // refused clear must leave both offers, and the local one must empty it.
  EXPECT_EQ(offers.all().size(), 2u);
  EXPECT_EQ(call("POST", "/api/offers/clear", "127.0.0.1:50000").status, 200);
  EXPECT_TRUE(offers.all().empty());
}

}  // namespace
