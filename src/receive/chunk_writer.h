#pragma once
// The write path of chunk bodies: a second thread writes and hashes what the connection's
// thread has received while that thread reads the next piece from the network, and a window
// over each partial file starts the disk's writeback early and waits for it late, so an
// upload's data waiting in memory stays bounded and the flush before the final name finds
// little left to do.
//
// Measured on a 2-core machine (1 GiB in 4 MiB chunks over loopback, digests on): two SHA-256
// passes over every byte (the chunk's own and the file's running one) were two thirds of the
// receiving thread's time, and the network, the hash and the disk took turns on one thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/beneath.h"
#include "platform/platform.h"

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

// What a chunk's copy ended with on the file's side.
struct WrittenBehind {
  std::int64_t written = 0;  // bytes the file took
  bool fileOk = true;        // false when the file refused a write (disk full, I/O error)
};

// One connection's writer thread and its ring of copy buffers. Per chunk: begin, then for each
// piece nextBuffer() (waits until a buffer is free), fill it, hand() it; then end() waits until
// everything handed is written. The writer writes the pieces in order, adds each written byte to
// the running hash and reports it to the window, so both are only read after end(). A handed
// buffer is only read by the writer: the connection's thread may read it too (to hash the body)
// until it asks for its next buffer.
class WriteBehind {
 public:
  // Four 256 KiB buffers: the writer can be a whole writeback step behind the network.
  static constexpr std::size_t kBuffers = 4;

  explicit WriteBehind(std::size_t bufferBytes);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  struct Job {
    int fd = -1;  // written at its current position
    platform::Sha256* running = nullptr;
    WriteWindow* window = nullptr;
    WritebackTarget* target = nullptr;
    std::int64_t offset = 0;  // where the file's position stands
  };
  void begin(const Job& job);
  char* nextBuffer();
  std::size_t bufferBytes() const { return bufferBytes_; }
  // The buffer from the last nextBuffer() holds n bytes for the file. False once the file has
  // refused a write: nothing more is taken and the chunk should end.
  bool hand(std::size_t n);
  WrittenBehind end();

 private:
  void run();

  const std::size_t bufferBytes_;
  std::unique_ptr<char[]> buffers_;
  std::size_t lengths_[kBuffers] = {};

  std::mutex mu_;
  std::condition_variable handed_;   // a piece was handed, or the thread is to stop
  std::condition_variable written_;  // a piece was written (or skipped after a failure)
  Job job_;                          // set by begin while the writer is idle
  std::uint64_t handedCount_ = 0;    // pieces handed in this chunk
  std::uint64_t writtenCount_ = 0;   // pieces the writer is through with
  WrittenBehind done_;
  bool stop_ = false;
  std::thread thread_;
};

// The writer of the calling connection's thread, made on its first chunk; it ends with that
// thread.
WriteBehind& connectionWriteBehind();

}  // namespace vq
