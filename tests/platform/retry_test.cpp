#include "platform/retry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

// A system call that fails with the given errno values in turn, then returns 7.
struct ScriptedCall {
  std::vector<int> failures;
  int calls = 0;
  int operator()() {
    if (calls < static_cast<int>(failures.size())) {
      errno = failures[calls++];
      return -1;
    }
    ++calls;
    return 7;
  }
};

TEST(RetryOnInterrupt, RetriesOnlyInterruptions) {
  struct Case {
    std::vector<int> failures;
    int result;
    int calls;
    int errnoAfter;
  };
  const Case cases[] = {
      {{}, 7, 1, 0},                            // success at once
      {{EINTR, EINTR}, 7, 3, EINTR},            // interrupted twice, then done
      {{EBADF}, -1, 1, EBADF},                  // a real failure is returned as it is
      {{EINTR, ENOSPC, EINTR}, -1, 2, ENOSPC},  // an interruption then a real failure
  };
  for (const auto& c : cases) {
    ScriptedCall call{c.failures};
    errno = 0;
    int r = vq::platform::retryOnInterrupt([&] { return call(); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(call.calls, c.calls);
    if (c.result < 0) {
      EXPECT_EQ(errno, c.errnoAfter) << "the caller reads why from errno";
    }
  }
}

TEST(RetryOnInterrupt, AZeroResultIsASuccessWhateverErrnoSays) {
  // ftruncate and flock answer 0; errno left over from an earlier call must not make them run again.
  int calls = 0;
  errno = EINTR;
  EXPECT_EQ(vq::platform::retryOnInterrupt([&] { return ++calls, 0; }), 0);
  EXPECT_EQ(calls, 1);
}

TEST(RetryOnInterrupt, TakesTheSystemsOwnWordForAnInterruption) {
  // Winsock reports its error apart from the result; the caller says what an interruption is.
  constexpr int kSocketError = -1, kInterrupted = 10004;
  int lastError = 0, calls = 0;
  auto call = [&] {
    ++calls;
    lastError = calls < 3 ? kInterrupted : 0;
    return calls < 3 ? kSocketError : 5;
  };
  int r =
      vq::platform::retryOnInterrupt(call, [&](int got) { return got == kSocketError && lastError == kInterrupted; });
  EXPECT_EQ(r, 5);
  EXPECT_EQ(calls, 3);
}

}  // namespace
