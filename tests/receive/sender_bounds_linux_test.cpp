// The finished records of a device that churns, on Linux only: the same code runs on every system,
// and under Wine its 2,500 file operations take minutes.
#include <gtest/gtest.h>

#include "app/app.h"
#include "receive/uploads.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/test_app.h"

using vq::test::TestApp;
using vq::test::callFront;
using vq::test::parsed;
using vq::test::startBody;

// A device that starts and cancels without end makes a finished record per request: they are
// dropped oldest first without waiting for the sweep, and the unfinished places come back.
TEST(SenderBoundsLinux, FinishedRecordsStayBoundedBetweenSweeps) {
  TestApp t(vq::test::offline("TEST-PC", true));
  vq::App& app = t.app();
  const std::size_t rounds = vq::kMaxFinishedUploads + vq::kMaxUnfinishedPerAddress;
  for (std::size_t i = 0; i < rounds; ++i) {
    auto r = callFront(app, "POST", "/api/upload/start", startBody("churn/f" + std::to_string(i) + ".bin", 10),
                       "192.168.1.20:51000");
    ASSERT_EQ(r.status, 200) << i << " " << r.body;
    callFront(app, "POST", "/api/upload/cancel?id=" + parsed(r)["id"].get<std::string>(), "", "192.168.1.20:51000");
  }
  EXPECT_LE(app.uploads.ids().size(), vq::kMaxFinishedUploads + 1);
  EXPECT_LE(app.uploads.finishedCount(), vq::kMaxFinishedUploads + 1);
}
