#include "receive/chunk_writer.h"

#include <thread>

#include "receive/upload_routes.h"

namespace vq {

WriteBehind::State::State(std::size_t bytes)
    : bufferBytes(bytes), buffers(std::make_unique_for_overwrite<char[]>(bytes * kBuffers)) {}

WriteBehind::WriteBehind(std::size_t bufferBytes) : state_(std::make_shared<State>(bufferBytes)) {
  std::thread([s = state_] { run(s); }).detach();
}

WriteBehind::~WriteBehind() {
  {
    LockGuard lock(state_->mu);
    state_->stop = true;
  }
  state_->handed.notify_one();
}

void WriteBehind::begin(const Job& job) {
  State& s = *state_;
  LockGuard lock(s.mu);
  s.job = job;
  s.handedCount = s.writtenCount = 0;
  s.done = WrittenBehind{};
}

char* WriteBehind::nextBuffer() {
  State& s = *state_;
  UniqueLock lock(s.mu);
  // The buffer handed kBuffers pieces ago must be through the writer; once it is not, wait
  // until a whole batch is.
  if (s.handedCount - s.writtenCount >= kBuffers) {
    s.bufferWanted = true;
    // The wait holds s.mu whenever it looks at the counts; the analysis cannot see into the lambda.
    s.written.wait(lock.native(),
                   [&s]() NO_THREAD_SAFETY_ANALYSIS { return s.handedCount - s.writtenCount <= kBuffers - kBatch; });
    s.bufferWanted = false;
  }
  return s.buffers.get() + (s.handedCount % kBuffers) * s.bufferBytes;
}

bool WriteBehind::hand(std::size_t n) {
  State& s = *state_;
  bool wake;
  {
    LockGuard lock(s.mu);
    if (!s.done.fileOk) return false;
    s.lengths[s.handedCount % kBuffers] = n;
    ++s.handedCount;
    wake = s.writerWaits && s.handedCount - s.writtenCount >= kBatch;
  }
  if (wake) s.handed.notify_one();
  return true;
}

WrittenBehind WriteBehind::end() {
  State& s = *state_;
  UniqueLock lock(s.mu);
  s.ending = true;
  if (s.writerWaits) s.handed.notify_one();
  // The wait holds s.mu whenever it looks at the counts; the analysis cannot see into the lambda.
  s.written.wait(lock.native(), [&s]() NO_THREAD_SAFETY_ANALYSIS { return s.writtenCount == s.handedCount; });
  s.ending = false;
  return s.done;
}

void WriteBehind::run(const std::shared_ptr<State>& state) {
  State& s = *state;
  UniqueLock lock(s.mu);
  for (;;) {
    s.writerWaits = true;
    // The wait holds s.mu whenever it looks at the state; the analysis cannot see into the lambda.
    s.handed.wait(lock.native(), [&s]() NO_THREAD_SAFETY_ANALYSIS {
      return s.stop || s.handedCount - s.writtenCount >= kBatch || (s.ending && s.writtenCount < s.handedCount);
    });
    s.writerWaits = false;
    if (s.stop) return;
    // Everything handed so far, then a look for more before waiting again.
    while (s.writtenCount < s.handedCount) {
      const std::uint64_t piece = s.writtenCount;
      const Job job = s.job;
      const bool ok = s.done.fileOk;
      const std::int64_t at = job.offset + s.done.written;
      const char* data = s.buffers.get() + (piece % kBuffers) * s.bufferBytes;
      const std::size_t n = s.lengths[piece % kBuffers];
      lock.unlock();
      // After a refused write the pieces still handed are let go unwritten: the file holds what
      // it took, and the hash exactly that.
      bool wroteIt = ok && platform::writeAll(job.fd, data, n);
      // errno is this thread's: it goes to the receiving thread with the result.
      const int refusedWith = ok && !wroteIt ? errno : 0;
      if (wroteIt) {
        job.running->update(data, n);
        job.window->wrote(*job.target, at + static_cast<std::int64_t>(n));
      }
      lock.lock();
      if (wroteIt) {
        s.done.written += static_cast<std::int64_t>(n);
      } else {
        s.done.fileOk = false;
        if (refusedWith != 0) s.done.error = refusedWith;
      }
      ++s.writtenCount;
      if ((s.bufferWanted && s.handedCount - s.writtenCount <= kBuffers - kBatch) ||
          (s.ending && s.writtenCount == s.handedCount)) {
        s.written.notify_one();
      }
    }
  }
}

WriterPool::Lease WriterPool::take() {
  {
    LockGuard lock(mu_);
    if (!idle_.empty()) {
      auto writer = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(writer));
    }
  }
  return Lease(*this, std::make_unique<WriteBehind>(kChunkCopyBuffer));
}

void WriterPool::giveBack(std::unique_ptr<WriteBehind> writer) {
  LockGuard lock(mu_);
  if (idle_.size() < kKeepIdle) idle_.push_back(std::move(writer));
  // Otherwise it ends here: its thread is told to stop and goes.
}

}  // namespace vq
