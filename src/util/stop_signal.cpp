/*
 * A one-way stop flag that reaches both kinds of waiter: the condition variable ends waitFor(),
 * and a byte in a pipe ends poll().
 */
#include "util/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace vq {

StopSignal::StopSignal() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
}

StopSignal::~StopSignal() {
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void StopSignal::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  cv_.notify_all();
  char b = 1;
  (void)!::write(pipe_[1], &b, 1);
}

bool StopSignal::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

bool StopSignal::waitFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  // The predicate makes an earlier stop() return at once and ignores spurious wake-ups.
  return cv_.wait_for(lock, d, [this] { return stopped_; });
}

}  // namespace vq
