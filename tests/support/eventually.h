#pragma once
// Waiting for something another thread or process does, without a timed assertion: the check
// is polled until it holds, and the time given is only an upper bound.
#include <chrono>
#include <thread>

namespace vq::test {

// Polls until check() is true or the time runs out; gives the last result.
template <class F>
bool eventually(std::chrono::milliseconds wait, F check) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vq::test
