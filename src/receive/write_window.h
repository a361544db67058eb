#pragma once
// The writeback window of an upload's partial file: the disk's writeback is started early and
// waited for late, so the data of one upload waiting in memory stays bounded and the flush
// before the final name finds little left to do.
#include <cstdint>

#include "platform/beneath.h"

namespace vq {

// Where a write window sends its requests: the partial file, or a test's record of them.
class WritebackTarget {
 public:
  virtual ~WritebackTarget() = default;
  virtual void startWriteback(std::int64_t offset, std::int64_t length) = 0;
  virtual void waitWriteback(std::int64_t offset, std::int64_t length) = 0;
  virtual void dropCached(std::int64_t offset, std::int64_t length) = 0;
};

// The requests go to an open file.
class FileWriteback final : public WritebackTarget {
 public:
  explicit FileWriteback(const platform::Handle& file) : file_(file) {}
  void startWriteback(std::int64_t offset, std::int64_t length) override { file_.startWriteback(offset, length); }
  void waitWriteback(std::int64_t offset, std::int64_t length) override { file_.waitWriteback(offset, length); }
  void dropCached(std::int64_t offset, std::int64_t length) override { file_.dropCached(offset, length); }

 private:
  const platform::Handle& file_;
};

struct WriteWindowLimits {
  // Writeback is started for every step written: 1 MiB is four copy buffers, early enough that
  // the disk works while the rest of a 4 MiB chunk arrives, and few calls (the block allocation
  // of each start is paid on the writing thread).
  std::int64_t step = 1 << 20;
  // At most this many bytes of one upload are written and not yet known to be on the disk;
  // older ones are waited for (normally long done) and dropped from the cache. 16 MiB is four
  // chunks: about 15 ms of this disk, so the wait rarely waits, and three uploads at once keep
  // under 50 MiB in flight instead of the gigabytes the system would let pile up for the flush.
  std::int64_t limit = 16 << 20;
};

// The writeback of one partial file, carried from chunk to chunk. Every write of the file is
// reported here in order; nothing here decides what is durable (the flush at finish does).
class WriteWindow {
 public:
  // A chunk begins at offset. A window that stands elsewhere (a new partial file, a resync, a
  // restarted receiver) starts over there: what lies before was bounded when it was written.
  void begin(std::int64_t offset, WriteWindowLimits limits);
  // The file now holds bytes up to end.
  void wrote(WritebackTarget& target, std::int64_t end);
  // Starts writeback of everything written and not yet started (a chunk's tail), so it goes to
  // the disk while the next chunk is on the wire.
  void startRest(WritebackTarget& target);
  // The file was cut back to size.
  void cutBack(std::int64_t size);

  // Bytes written and not known to be on the disk: at most limits.limit after every call.
  std::int64_t inFlight() const { return end_ - settled_; }
  std::int64_t end() const { return end_; }

 private:
  WriteWindowLimits limits_;
  std::int64_t settled_ = 0;  // bytes before this are on the disk (or were before this window)
  std::int64_t started_ = 0;  // writeback was started for bytes before this
  std::int64_t end_ = 0;      // bytes written
};

}  // namespace vq
