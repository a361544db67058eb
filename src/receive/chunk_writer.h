#pragma once
// The write path of chunk bodies: while the connection's thread reads the next pieces of a chunk
// from the network, three threads work behind it on the pieces it has read, side by side: one
// writes them to the partial file and drives the file's writeback window
// (receive/write_window.h), one adds them to the file's running SHA-256, and one makes the
// chunk's own SHA-256 when the chunk carries a digest.
//
// Measured on a 15-core machine (1 GiB in 4 MiB chunks over loopback): with the write and the
// file's hash on one thread, that thread was busy 0.75 s of the upload's 0.88 s (0.48 s of it
// SHA-256, 0.27 s writing) and set the pace. One SHA-256 chain runs at about 2.2 GB/s on a core
// here, so each hash has a thread of its own, and the write one too, since writeback can make it
// wait for the disk. The file's hash does not wait for the write of a piece either (7 % more
// speed here): a chunk whose file refused a write leaves that hash unknown, to be made again
// from the disk.
#include <chrono>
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

// The threads behind one chunk and their ring of copy buffers. Per chunk: begin, then for each
// piece nextBuffer() (waits until a buffer is free), fill it, hand() it; then end() waits until
// every thread is through with everything handed. While the file takes every write, its hash
// holds exactly the bytes the file took; once it refuses one, the hash may hold more and must be
// made again. The hashes and the window are only read after end(). A handed buffer is only
// read, by the threads behind, until all of them are through with it.
class WriteBehind {
 public:
  // Eight 256 KiB buffers: the network is read up to 2 MiB ahead of the slowest thread behind
  // (sixteen ran no faster here, and every chunk being written holds its ring). A thread behind
  // is woken for four pieces at a time (or at a chunk's first piece, or its end), so on a
  // machine with more runnable threads than cores the threads do not take turns once per buffer.
  static constexpr std::size_t kBuffers = 8;
  static constexpr std::size_t kBatch = 4;

  explicit WriteBehind(std::size_t bufferBytes);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  struct Job {
    int fd = -1;                          // written at its current position
    platform::Sha256* running = nullptr;  // the file's hash: gets every byte the file takes
    WriteWindow* window = nullptr;
    WritebackTarget* target = nullptr;
    std::int64_t offset = 0;           // where the file's position stands
    platform::Sha256* body = nullptr;  // the chunk's own hash, or none
  };
  void begin(const Job& job);
  char* nextBuffer();
  std::size_t bufferBytes() const { return state_->bufferBytes; }
  // The buffer from the last nextBuffer() holds toFile bytes for the file and toBody bytes (from
  // its start) for the chunk's hash: none when the chunk has no digest, else at least toFile, as
  // a body may run past what the file is to take and all of it is hashed. False once the file
  // has refused a write: nothing more is taken and the chunk should end.
  bool hand(std::size_t toFile, std::size_t toBody);
  WrittenBehind end();

 private:
  // The threads behind, each through with the pieces in the order they were handed.
  enum Stage : std::size_t { kWrite, kFileHash, kBodyHash, kStages };

  // Shared with the threads behind, which are never joined: whoever lets a writer go (a full
  // pool, the program ending) does not wait for its threads, which stop when told to and let
  // go of this then.
  struct State {
    explicit State(std::size_t bytes);
    const std::size_t bufferBytes;
    // Not guarded: a buffer's bytes belong to the receiving thread until it is handed, then to
    // the threads behind until handedCount - freedCount() says it is free again; the counts are.
    const std::unique_ptr<char[]> buffers;

    Mutex mu;
    std::size_t fileBytes[kBuffers] GUARDED_BY(mu) = {};
    std::size_t bodyBytes[kBuffers] GUARDED_BY(mu) = {};
    std::condition_variable work[kStages];         // a stage has pieces, the chunk ends, or the threads are to stop
    std::condition_variable room;                  // a batch of buffers is free, or everything handed is through
    Job job GUARDED_BY(mu);                        // set by begin while the threads behind are idle
    std::uint64_t handedCount GUARDED_BY(mu) = 0;  // pieces handed in this chunk
    std::uint64_t through[kStages] GUARDED_BY(mu) = {};   // pieces each stage is through with
    std::uint64_t refusedAt GUARDED_BY(mu) = UINT64_MAX;  // the first piece the file refused
    WrittenBehind done GUARDED_BY(mu);
    bool idle[kStages] GUARDED_BY(mu) = {};  // the stage's thread waits for work
    bool roomWanted GUARDED_BY(mu) = false;  // the receiving thread waits for a batch of free buffers
    bool ending GUARDED_BY(mu) = false;      // end() waits for the last pieces, however few
    bool stop GUARDED_BY(mu) = false;

    // Pieces a stage may take: the handed ones, but none for the chunk's hash when the chunk
    // has no digest.
    std::uint64_t readyFor(Stage stage) const REQUIRES(mu);
    bool hasWork(Stage stage) const REQUIRES(mu);
    std::uint64_t freedCount() const REQUIRES(mu);
    bool allThrough() const REQUIRES(mu);
    // After a count went up: wakes whoever now has what it waits for.
    void wakeStage(Stage stage) REQUIRES(mu);
    void wakeReceiver() REQUIRES(mu);
  };
  static void run(const std::shared_ptr<State>& s, Stage stage);

  std::shared_ptr<State> state_;
};

// A chunk body that brings no byte for this long hands its writer back (once what it handed is
// written) and takes one again when bytes come: a body on a LAN that stops for half a second has
// been paused by its sender, not by the network (Linux sends a lost segment again after 200 ms
// at the least), and its ring of 2 MiB and three threads serve other chunks meanwhile. Taking a
// writer again costs a pool lookup, or three thread starts when none is idle.
inline constexpr std::chrono::milliseconds kRingPatience{500};
// A chunk that finds every ring lent out copies on its own thread through a buffer this size:
// read, write, then both hashes, one after another. Small, as every such chunk has one while
// its bytes flow (a stalled one lets it go): a thousand connections hold at most 64 MiB of them.
inline constexpr std::size_t kSoloCopyBuffer = 64 * 1024;

// Writers kept between chunks, so a chunk neither starts threads nor maps its buffers, and the
// bound on how many exist at once. Not tied to the connection's thread: thread-local objects
// with destructors are not safe to end on Windows (mingw-w64 frees their storage before it runs
// their destructors).
class WriterPool {
 public:
  // Idle writers kept: a page sends up to three files at once. A burst of more concurrent
  // chunks starts more writers, which go again when their chunk ends or pauses.
  static constexpr std::size_t kKeepIdle = 3;
  // Writers (rings of 2 MiB with their three threads) alive at once, lent and idle: 32 MiB. Each
  // puts a reader and three threads to work, so 16 chunks with one keep the 15 cores here busy;
  // a chunk beyond them copies on its own thread (one upload: 0.9 GB/s against 1.8 with a
  // writer), while the cores are taken anyway: 30 uploads at once (bench/load's uploads)
  // finished as fast as with a writer each. Without a bound, 896 chunk bodies stalled half-way
  // held 1.8 GiB of rings and 2,700 of their threads.
  static constexpr std::size_t kMaxWriters = 16;

  class Lease {
   public:
    Lease() = default;
    Lease(WriterPool& pool, std::unique_ptr<WriteBehind> writer) : pool_(&pool), writer_(std::move(writer)) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), writer_(std::move(o.writer_)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (writer_) pool_->giveBack(std::move(writer_));
    }
    explicit operator bool() const { return writer_ != nullptr; }
    WriteBehind& operator*() const { return *writer_; }

   private:
    WriterPool* pool_ = nullptr;
    std::unique_ptr<WriteBehind> writer_;
  };
  // A writer, idle or new, while the bound leaves room; an empty lease otherwise. It goes back
  // to the pool when the lease ends.
  Lease tryTake();
  // Writers lent out now.
  std::size_t lent() const;
  // Changes the bound (tests make it small); writers already alive stay until they go.
  void setMaxWriters(std::size_t n);

 private:
  void giveBack(std::unique_ptr<WriteBehind> writer);

  mutable Mutex mu_;
  std::vector<std::unique_ptr<WriteBehind>> idle_ GUARDED_BY(mu_);
  std::size_t alive_ GUARDED_BY(mu_) = 0;  // lent and idle
  std::size_t max_ GUARDED_BY(mu_) = kMaxWriters;
};

}  // namespace vq
