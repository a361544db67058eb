#pragma once
// Tells the long-lived background tasks to end. In the running program nobody fires it: the
// tasks live as long as the process. A test fires it so that no task outlives the App it uses.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vq {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void stop();
  bool stopped() const;
  // Sleeps for d or until the signal fires; true when it fired.
  bool waitFor(std::chrono::milliseconds d) const;
  // A descriptor that becomes readable once the signal fires, for tasks that wait in poll().
  int wakeFd() const { return pipe_[0]; }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
  int pipe_[2] = {-1, -1};
};

}  // namespace vq
