#include "receive/chunk_writer.h"

#include <algorithm>

#include "receive/upload_routes.h"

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

WriteBehind::WriteBehind(std::size_t bufferBytes)
    : bufferBytes_(bufferBytes), buffers_(std::make_unique_for_overwrite<char[]>(bufferBytes * kBuffers)) {
  thread_ = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  handed_.notify_one();
  thread_.join();
}

void WriteBehind::begin(const Job& job) {
  std::lock_guard lock(mu_);
  job_ = job;
  handedCount_ = writtenCount_ = 0;
  done_ = WrittenBehind{};
}

char* WriteBehind::nextBuffer() {
  std::unique_lock lock(mu_);
  // The buffer handed kBuffers pieces ago must be through the writer.
  written_.wait(lock, [this] { return handedCount_ - writtenCount_ < kBuffers; });
  return buffers_.get() + (handedCount_ % kBuffers) * bufferBytes_;
}

bool WriteBehind::hand(std::size_t n) {
  {
    std::lock_guard lock(mu_);
    if (!done_.fileOk) return false;
    lengths_[handedCount_ % kBuffers] = n;
    ++handedCount_;
  }
  handed_.notify_one();
  return true;
}

WrittenBehind WriteBehind::end() {
  std::unique_lock lock(mu_);
  written_.wait(lock, [this] { return writtenCount_ == handedCount_; });
  return done_;
}

void WriteBehind::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    handed_.wait(lock, [this] { return stop_ || writtenCount_ < handedCount_; });
    if (stop_) return;
    const std::uint64_t piece = writtenCount_;
    const Job job = job_;
    const bool ok = done_.fileOk;
    const std::int64_t at = job.offset + done_.written;
    const char* data = buffers_.get() + (piece % kBuffers) * bufferBytes_;
    const std::size_t n = lengths_[piece % kBuffers];
    lock.unlock();
    // After a refused write the pieces still handed are let go unwritten: the file holds what
    // it took, and the hash exactly that.
    bool wroteIt = ok && platform::writeAll(job.fd, data, n);
    if (wroteIt) {
      job.running->update(data, n);
      job.window->wrote(*job.target, at + static_cast<std::int64_t>(n));
    }
    lock.lock();
    if (wroteIt) {
      done_.written += static_cast<std::int64_t>(n);
    } else {
      done_.fileOk = false;
    }
    ++writtenCount_;
    written_.notify_one();
  }
}

WriteBehind& connectionWriteBehind() {
  thread_local std::unique_ptr<WriteBehind> writer;
  if (!writer) writer = std::make_unique<WriteBehind>(kChunkCopyBuffer);
  return *writer;
}

}  // namespace vq
