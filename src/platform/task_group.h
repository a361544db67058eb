#pragma once
// Threads that run until their group is stopped. The program's background tasks live as long as
// the process; the group still stops and joins them before the state they use is destroyed.
#include <functional>
#include <thread>
#include <vector>

#include "platform/stop_signal.h"

namespace vq {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { stop(); }

  void start(std::function<void(const StopSignal&)> task) {
    threads_.emplace_back([this, task = std::move(task)] { task(signal_); });
  }
  // Fires the stop signal and waits for every task to end.
  void stop() {
    signal_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  StopSignal signal_;
  std::vector<std::thread> threads_;
};

}  // namespace vq
