#pragma once
// Tells the long-lived background tasks to end. In the running program nobody fires it: the
// tasks live as long as the process. A test fires it so that no task outlives the App it uses.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"
#include "platform/socket.h"

namespace vq {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void stop();
  bool stopped() const;
  // Sleeps for d or until the signal fires; true when it fired.
  bool waitFor(std::chrono::milliseconds d) const;
  // Fires with the signal, for tasks that wait on a socket (platform::waitReadable).
  const platform::Wakeup& wakeup() const { return wake_; }

 private:
  mutable Mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
  platform::Wakeup wake_;
};

}  // namespace vq
