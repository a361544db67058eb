#include "platform/stop_signal.h"

namespace vq {

void StopSignal::stop() {
  {
    LockGuard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  cv_.notify_all();
  wake_.fire();
}

bool StopSignal::stopped() const {
  LockGuard lock(mu_);
  return stopped_;
}

bool StopSignal::waitFor(std::chrono::milliseconds d) const {
  UniqueLock lock(mu_);
  // The wait holds mu_ whenever it looks at stopped_; the analysis cannot see into the lambda.
  return cv_.wait_for(lock.native(), d, [this]() NO_THREAD_SAFETY_ANALYSIS { return stopped_; });
}

}  // namespace vq
