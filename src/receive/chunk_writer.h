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

#include "platform/platform.h"
#include "receive/write_window.h"

namespace vq {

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
  // Shared with the writer thread, which is never joined: on Windows a connection's thread
  // ends its thread-local objects under the system's loader lock, which a thread being joined
  // needs in order to end. The writer goes when told to stop and lets go of this then.
  struct State {
    explicit State(std::size_t bytes);
    const std::size_t bufferBytes;
    std::unique_ptr<char[]> buffers;
    std::size_t lengths[kBuffers] = {};

    std::mutex mu;
    std::condition_variable handed;   // a piece was handed, the chunk ends, or the thread is to stop
    std::condition_variable written;  // a batch of buffers is free, or the last piece is written
    Job job;                          // set by begin while the writer is idle
    std::uint64_t handedCount = 0;    // pieces handed in this chunk
    std::uint64_t writtenCount = 0;   // pieces the writer is through with
    WrittenBehind done;
    bool writerWaits = false;   // the writer waits for a batch
    bool bufferWanted = false;  // the connection's thread waits for a batch of free buffers
    bool ending = false;        // end() waits for the last pieces, however few
    bool stop = false;
  };
  static void run(const std::shared_ptr<State>& s);

  std::shared_ptr<State> state_;
};

// The writer of the calling connection's thread, made on its first chunk; its thread is told to
// stop when that thread ends.
WriteBehind& connectionWriteBehind();

}  // namespace vq
