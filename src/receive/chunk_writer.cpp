#include "receive/chunk_writer.h"

#include <algorithm>
#include <thread>

#include "receive/upload_routes.h"

namespace vq {

WriteBehind::State::State(std::size_t bytes)
    : bufferBytes(bytes), buffers(std::make_unique_for_overwrite<char[]>(bytes * kBuffers)) {}

std::uint64_t WriteBehind::State::readyFor(Stage stage) const {
  return stage == kBodyHash && !job.body ? 0 : handedCount;
}

bool WriteBehind::State::hasWork(Stage stage) const {
  const std::uint64_t waiting = readyFor(stage) - through[stage];
  // A chunk's first piece is taken at once, so the threads behind start while the rest of the
  // chunk is still on the wire.
  return waiting > 0 && (waiting >= kBatch || ending || through[stage] == 0);
}

std::uint64_t WriteBehind::State::freedCount() const {
  const std::uint64_t fileSide = std::min(through[kWrite], through[kFileHash]);
  return job.body ? std::min(fileSide, through[kBodyHash]) : fileSide;
}

bool WriteBehind::State::allThrough() const {
  return through[kWrite] == handedCount && through[kFileHash] == handedCount &&
         (!job.body || through[kBodyHash] == handedCount);
}

void WriteBehind::State::wakeStage(Stage stage) {
  if (idle[stage] && hasWork(stage)) work[stage].notify_one();
}

void WriteBehind::State::wakeReceiver() {
  if ((roomWanted && handedCount - freedCount() <= kBuffers - kBatch) || (ending && allThrough())) {
    room.notify_one();
  }
}

WriteBehind::WriteBehind(std::size_t bufferBytes) : state_(std::make_shared<State>(bufferBytes)) {
  for (Stage stage : {kWrite, kFileHash, kBodyHash}) {
    std::thread([s = state_, stage] { run(s, stage); }).detach();
  }
}

WriteBehind::~WriteBehind() {
  LockGuard lock(state_->mu);
  state_->stop = true;
  for (auto& cv : state_->work) cv.notify_one();
}

void WriteBehind::begin(const Job& job) {
  State& s = *state_;
  LockGuard lock(s.mu);
  s.job = job;
  s.handedCount = 0;
  std::fill(std::begin(s.through), std::end(s.through), 0);
  s.refusedAt = UINT64_MAX;
  s.done = WrittenBehind{};
}

char* WriteBehind::nextBuffer() {
  State& s = *state_;
  UniqueLock lock(s.mu);
  // The buffer handed kBuffers pieces ago must be free; once it is not, wait until a whole
  // batch is.
  if (s.handedCount - s.freedCount() >= kBuffers) {
    s.roomWanted = true;
    // The wait holds s.mu whenever it looks at the counts; the analysis cannot see into the lambda.
    s.room.wait(lock.native(),
                [&s]() NO_THREAD_SAFETY_ANALYSIS { return s.handedCount - s.freedCount() <= kBuffers - kBatch; });
    s.roomWanted = false;
  }
  return s.buffers.get() + (s.handedCount % kBuffers) * s.bufferBytes;
}

bool WriteBehind::hand(std::size_t toFile, std::size_t toBody) {
  State& s = *state_;
  LockGuard lock(s.mu);
  if (!s.done.fileOk) return false;
  const std::size_t slot = s.handedCount % kBuffers;
  s.fileBytes[slot] = toFile;
  s.bodyBytes[slot] = toBody;
  ++s.handedCount;
  for (Stage stage : {kWrite, kFileHash, kBodyHash}) s.wakeStage(stage);
  return true;
}

WrittenBehind WriteBehind::end() {
  State& s = *state_;
  UniqueLock lock(s.mu);
  s.ending = true;
  for (Stage stage : {kWrite, kFileHash, kBodyHash}) s.wakeStage(stage);
  // The wait holds s.mu whenever it looks at the counts; the analysis cannot see into the lambda.
  s.room.wait(lock.native(), [&s]() NO_THREAD_SAFETY_ANALYSIS { return s.allThrough(); });
  s.ending = false;
  return s.done;
}

void WriteBehind::run(const std::shared_ptr<State>& state, Stage stage) {
  State& s = *state;
  UniqueLock lock(s.mu);
  for (;;) {
    s.idle[stage] = true;
    // The wait holds s.mu whenever it looks at the state; the analysis cannot see into the lambda.
    s.work[stage].wait(lock.native(), [&s, stage]() NO_THREAD_SAFETY_ANALYSIS { return s.stop || s.hasWork(stage); });
    s.idle[stage] = false;
    if (s.stop) return;
    // Everything ready so far, then a look for more before waiting again.
    while (s.through[stage] < s.readyFor(stage)) {
      const std::uint64_t piece = s.through[stage];
      const std::size_t slot = piece % kBuffers;
      const Job job = s.job;
      const char* data = s.buffers.get() + slot * s.bufferBytes;
      const std::size_t toFile = s.fileBytes[slot];
      if (stage == kWrite) {
        // After a refused write the pieces still handed are let go unwritten: the file holds
        // what it took.
        const bool ok = s.done.fileOk;
        const std::int64_t at = job.offset + s.done.written;
        lock.unlock();
        const bool wrote = ok && (toFile == 0 || platform::writeAll(job.fd, data, toFile));
        // errno is this thread's: it goes to the receiving thread with the result.
        const int refusedWith = ok && !wrote ? errno : 0;
        if (wrote && toFile > 0) job.window->wrote(*job.target, at + static_cast<std::int64_t>(toFile));
        lock.lock();
        if (wrote) {
          s.done.written += static_cast<std::int64_t>(toFile);
        } else {
          s.done.fileOk = false;
          s.refusedAt = std::min(s.refusedAt, piece);
          if (refusedWith != 0) s.done.error = refusedWith;
        }
      } else if (stage == kFileHash) {
        // Side by side with the write: after a refused write the hash may hold bytes the file
        // did not take, and the chunk's owner no longer trusts it (it is made again from the disk).
        const bool refused = piece >= s.refusedAt;
        lock.unlock();
        if (!refused && toFile > 0) job.running->update(data, toFile);
        lock.lock();
      } else {
        const std::size_t toBody = s.bodyBytes[slot];
        lock.unlock();
        job.body->update(data, toBody);
        lock.lock();
      }
      ++s.through[stage];
      s.wakeReceiver();
    }
  }
}

WriterPool::Lease WriterPool::tryTake() {
  {
    LockGuard lock(mu_);
    if (!idle_.empty()) {
      auto writer = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(writer));
    }
    if (alive_ >= max_) return Lease();
    ++alive_;
  }
  // Made outside the lock: it starts three threads.
  try {
    return Lease(*this, std::make_unique<WriteBehind>(kChunkCopyBuffer));
  } catch (...) {
    LockGuard lock(mu_);
    --alive_;
    throw;
  }
}

std::size_t WriterPool::lent() const {
  LockGuard lock(mu_);
  return alive_ - idle_.size();
}

void WriterPool::setMaxWriters(std::size_t n) {
  LockGuard lock(mu_);
  max_ = n;
}

void WriterPool::giveBack(std::unique_ptr<WriteBehind> writer) {
  LockGuard lock(mu_);
  if (idle_.size() < kKeepIdle && alive_ <= max_) {
    idle_.push_back(std::move(writer));
    return;
  }
  // Otherwise it ends here: its threads are told to stop and go.
  --alive_;
  writer.reset();
}

}  // namespace vq
