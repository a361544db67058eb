// The tests start servers and may send datagrams, so they run only inside a private network
// namespace (scripts/test.sh makes one), never in the machine's own network.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  for (const auto& ni : vq::platform::interfaces()) {
    bool ownNamespace = std::getenv("VQ_TEST_NETNS") != nullptr;
    if (ni.up && !ni.loopback && !ownNamespace) {
      std::fprintf(stderr,
                   "refusing to run: interface %s is up; run the tests through scripts/test.sh, which "
                   "gives them a private network namespace\n",
                   ni.name.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
