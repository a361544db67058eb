#include "receive/write_window.h"

#include <algorithm>

namespace vq {

void WriteWindow::begin(std::int64_t offset, WriteWindowLimits limits) {
  // A wait is always for started bytes only when the limit leaves room for two steps.
  limits.step = std::max<std::int64_t>(limits.step, 1);
  limits.limit = std::max(limits.limit, 2 * limits.step);
  limits_ = limits;
  if (offset != end_) settled_ = started_ = end_ = offset;
}

void WriteWindow::wrote(WritebackTarget& target, std::int64_t end) {
  end_ = end;
  if (end_ - started_ >= limits_.step) {
    target.startWriteback(started_, end_ - started_);
    started_ = end_;
  }
  if (end_ - settled_ > limits_.limit) {
    // Whole steps at a time, so the waits (and the evictions) are as few as the starts.
    std::int64_t to = std::max(settled_ + limits_.step, end_ - limits_.limit);
    target.waitWriteback(settled_, to - settled_);
    target.dropCached(settled_, to - settled_);
    settled_ = to;
  }
}

void WriteWindow::startRest(WritebackTarget& target) {
  if (end_ > started_) {
    target.startWriteback(started_, end_ - started_);
    started_ = end_;
  }
}

void WriteWindow::cutBack(std::int64_t size) {
  // What was past size is gone; the system waits for its writeback as it cuts the file.
  end_ = std::min(end_, size);
  started_ = std::min(started_, size);
  settled_ = std::min(settled_, size);
}

}  // namespace vq
