// The threads of chunk writers, counted by the system: a writer past the pool's idle keep takes
// its three threads with it when it goes. Linux-only: /proc/self/status.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "receive/chunk_writer.h"
#include "support/eventually.h"

namespace {

int threadsNow() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  }
  return -1;
}

}  // namespace

TEST(WriterPoolLinux, WritersPastTheIdleKeepTakeTheirThreadsWithThem) {
  vq::WriterPool pool;
  const int before = threadsNow();
  ASSERT_GT(before, 0);
  {
    std::vector<vq::WriterPool::Lease> lent;
    for (int i = 0; i < 8; ++i) lent.push_back(pool.tryTake());
    EXPECT_EQ(threadsNow(), before + 8 * 3);
  }
  const int kept = static_cast<int>(vq::WriterPool::kKeepIdle) * 3;
  EXPECT_TRUE(vq::test::eventually(std::chrono::seconds(10), [&] { return threadsNow() == before + kept; }))
      << threadsNow() << " threads, " << before << " before";
}
