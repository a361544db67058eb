// The page's routes built alone: they need nothing of the program.
#include <gtest/gtest.h>

#include "http/router.h"
#include "support/test_app.h"
#include "web/assets.h"
#include "web/feature.h"

namespace {

TEST(WebFeatureAlone, ServesThePageAndItsWorker) {
  // The routes go straight into a Router, and callHandler passes it requests directly, with no
  // TestApp and no port.
  vq::http::Router router(vq::webRoutes());
  auto call = [&](const std::string& target) {
    return vq::test::callHandler([&](vq::http::Request& req, vq::http::Response& resp) { router(req, resp); }, "GET",
                                 target);
  };
  auto page = call("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  auto worker = call("/hash-worker.js");
  EXPECT_EQ(worker.status, 200);
  EXPECT_EQ(worker.headers.get("Content-Security-Policy"), vq::kHashWorkerPolicy);
  // Compares sizes only; the next line makes sure that the match is not between two empty bodies,
  // since this call's status is not checked.
  EXPECT_EQ(call("/fonts/hind-siliguri-400.woff2").body.size(), vq::embeddedFont("hind-siliguri-400.woff2").size());
  EXPECT_GT(vq::embeddedFont("hind-siliguri-400.woff2").size(), 1000u);
}

}  // namespace
