#pragma once
// The write path of chunk bodies: a second thread writes and hashes what the connection's
// thread has received while that thread reads the next piece from the network, and drives the
// partial file's writeback window (receive/write_window.h).
//
// Measured on a 2-core machine (1 GiB in 4 MiB chunks over loopback, digests on): two SHA-256
// passes over every byte (the chunk's own and the file's running one) were two thirds of the
// receiving thread's time, and the network, the hash and the disk took turns on one thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/platform.h"
#include "receive/write_window.h"

namespace vq {

// What a chunk's copy ended with on the file's side.
struct WrittenBehind {
  std::int64_t written = 0;  // bytes the file took
  bool fileOk = true;        // false when the file refused a write (disk full, I/O error)
  int error = 0;             // the system's error number for that refusal
};

// A writer thread and its ring of copy buffers. Per chunk: begin, then for each
// piece nextBuffer() (waits until a buffer is free), fill it, hand() it; then end() waits until
// everything handed is written. The writer writes the pieces in order, adds each written byte to
// the running hash and reports it to the window, so both are only read after end(). A handed
// buffer is only read by the writer: the receiving thread may read it too (to hash the body)
// until it asks for its next buffer.
class WriteBehind {
 public:
  // Eight 256 KiB buffers, handed over four at a time, so each thread waits for the other at
  // most once per 1 MiB rather than once per buffer: on a machine with more runnable threads
  // than cores, every wait costs a turn of the scheduler.
  static constexpr std::size_t kBuffers = 8;
  static constexpr std::size_t kBatch = 4;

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
  std::size_t bufferBytes() const { return state_->bufferBytes; }
  // The buffer from the last nextBuffer() holds n bytes for the file. False once the file has
  // refused a write: nothing more is taken and the chunk should end.
  bool hand(std::size_t n);
  WrittenBehind end();

 private:
  // Shared with the writer thread, which is never joined: whoever lets a writer go (a full
  // pool, the program ending) does not wait for its thread, which stops when told to and lets
  // go of this then.
  struct State {
    explicit State(std::size_t bytes);
    const std::size_t bufferBytes;
    // Not guarded: a buffer's bytes belong to the receiving thread until it is handed, then to
    // the writer until handedCount - writtenCount says it is free again; the counts are.
    const std::unique_ptr<char[]> buffers;

    Mutex mu;
    std::size_t lengths[kBuffers] GUARDED_BY(mu) = {};
    std::condition_variable handed;                 // a piece was handed, the chunk ends, or the thread is to stop
    std::condition_variable written;                // a batch of buffers is free, or the last piece is written
    Job job GUARDED_BY(mu);                         // set by begin while the writer is idle
    std::uint64_t handedCount GUARDED_BY(mu) = 0;   // pieces handed in this chunk
    std::uint64_t writtenCount GUARDED_BY(mu) = 0;  // pieces the writer is through with
    WrittenBehind done GUARDED_BY(mu);
    bool writerWaits GUARDED_BY(mu) = false;   // the writer waits for a batch
    bool bufferWanted GUARDED_BY(mu) = false;  // the receiving thread waits for a batch of free buffers
    bool ending GUARDED_BY(mu) = false;        // end() waits for the last pieces, however few
    bool stop GUARDED_BY(mu) = false;
  };
  static void run(const std::shared_ptr<State>& s);

  std::shared_ptr<State> state_;
};

// Writers kept between chunks, so a chunk neither starts a thread nor maps its buffers. Not tied
// to the connection's thread: thread-local objects with destructors are not safe to end on
// Windows (mingw-w64 frees their storage before it runs their destructors).
class WriterPool {
 public:
  // Idle writers kept: a page sends up to three files at once. A burst of more concurrent
  // chunks starts more writers, which go again when their chunk ends.
  static constexpr std::size_t kKeepIdle = 3;

  class Lease {
   public:
    Lease(WriterPool& pool, std::unique_ptr<WriteBehind> writer) : pool_(pool), writer_(std::move(writer)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.giveBack(std::move(writer_)); }
    WriteBehind& operator*() const { return *writer_; }

   private:
    WriterPool& pool_;
    std::unique_ptr<WriteBehind> writer_;
  };
  // A writer for one chunk; it goes back to the pool when the lease ends.
  Lease take();

 private:
  void giveBack(std::unique_ptr<WriteBehind> writer);

  Mutex mu_;
  std::vector<std::unique_ptr<WriteBehind>> idle_ GUARDED_BY(mu_);
};

}  // namespace vq
