#pragma once
// The monotonic clock that ages are measured on (how long an item has waited for approval).
// Changing the PC's clock neither expires items early nor keeps them longer. Tests stop it and move
// it by hand, so a two-minute wait takes no time.
#include <atomic>
#include <chrono>

namespace vq {

class SteadyClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  time_point now() const {
    if (manual_.load(std::memory_order_acquire)) return time_point(std::chrono::steady_clock::duration(at_.load()));
    return std::chrono::steady_clock::now();
  }

  // Stops the clock at its current reading; from then on only advance moves it.
  void freeze() {
    at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    manual_.store(true, std::memory_order_release);
  }
  void advance(std::chrono::steady_clock::duration d) { at_.fetch_add(d.count()); }

 private:
  std::atomic<bool> manual_{false};
  std::atomic<std::chrono::steady_clock::rep> at_{0};
};

}  // namespace vq
