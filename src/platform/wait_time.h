#pragma once
// The time a wait of the socket files may still take, for a poll that an interruption may end
// early and that then goes on with what is left.
#include <algorithm>
#include <chrono>

namespace vq::platform {

class WaitTime {
 public:
  // A negative timeout: no limit.
  explicit WaitTime(std::chrono::milliseconds timeout)
      : bounded_(timeout.count() >= 0), end_(Clock::now() + std::max(timeout, std::chrono::milliseconds(0))) {}
  // What is left for poll(): -1 without a limit, else 0 up to about twelve days (poll's
  // millisecond count is an int).
  int millis() const {
    if (!bounded_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kLongestWaitMs));
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr long long kLongestWaitMs = 1LL << 30;
  bool bounded_;
  Clock::time_point end_;
};

}  // namespace vq::platform
