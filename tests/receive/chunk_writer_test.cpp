// The write path of chunk bodies below the HTTP routes: the window that bounds what one upload
// has waiting for the disk, and the writer thread that writes and hashes behind the network.
#include "receive/chunk_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hex.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "support/digests.h"
#include "support/temp_dir.h"

namespace {

using vq::WriteWindow;
using vq::WriteWindowLimits;

// What a window asked of the file, checked as it goes: every byte is started once and in order,
// a wait covers only started bytes and follows the last one, each waited range is then dropped,
// and nothing is asked beyond what the file holds.
class Recorder final : public vq::WritebackTarget {
 public:
  std::int64_t fileEnd = 0;  // what the file holds, set by the test before each report
  std::int64_t started = 0, settled = 0;
  int waits = 0;
  std::vector<std::string> faults;

  void startWriteback(std::int64_t offset, std::int64_t length) override {
    if (offset != started || length <= 0 || offset + length > fileEnd) fault("start", offset, length);
    started = offset + length;
  }
  void waitWriteback(std::int64_t offset, std::int64_t length) override {
    if (offset != settled || length <= 0 || offset + length > started) fault("wait", offset, length);
    settled = offset + length;
    pendingDrop_ = {offset, length};
    ++waits;
  }
  void dropCached(std::int64_t offset, std::int64_t length) override {
    if (std::make_pair(offset, length) != pendingDrop_) fault("drop", offset, length);
    pendingDrop_ = {-1, -1};
  }
  // The file was cut back (or emptied): its pages past size are gone.
  void cut(std::int64_t size) {
    fileEnd = size;
    started = std::min(started, size);
    settled = std::min(settled, size);
  }

 private:
  void fault(const char* what, std::int64_t offset, std::int64_t length) {
    faults.push_back(std::string(what) + " " + std::to_string(offset) + "+" + std::to_string(length) + " (started " +
                     std::to_string(started) + ", settled " + std::to_string(settled) + ", file " +
                     std::to_string(fileEnd) + ")");
  }
  std::pair<std::int64_t, std::int64_t> pendingDrop_{-1, -1};
};

constexpr std::int64_t KiB = 1024;

// Writes `total` bytes from `from` in pieces of the given sizes (repeated), reporting each to
// the window, and checks after every report that no more than the limit is in flight, by the
// window's count and by what the recorder saw waited for.
void writeThrough(WriteWindow& w, Recorder& rec, const WriteWindowLimits& limits, std::int64_t from, std::int64_t total,
                  const std::vector<std::int64_t>& pieces, const std::string& name) {
  std::int64_t at = from;
  for (std::size_t i = 0; at < from + total; ++i) {
    at = std::min(from + total, at + pieces[i % pieces.size()]);
    rec.fileEnd = at;
    w.wrote(rec, at);
    ASSERT_LE(w.inFlight(), limits.limit) << name << " at " << at;
    ASSERT_LE(at - rec.settled, limits.limit) << name << " at " << at;
    ASSERT_EQ(w.end(), at) << name;
  }
}

TEST(WriteWindow, BoundsWhatIsInFlightAndAsksInOrder) {
  struct Case {
    std::string name;
    WriteWindowLimits limits;
    std::vector<std::int64_t> pieces;  // sizes of the writes, repeated
    std::int64_t total;
  };
  const Case cases[] = {
      {"copy buffers, default window", {}, {256 * KiB}, 64 << 20},
      {"pieces smaller than a step", {64 * KiB, 256 * KiB}, {10 * KiB, 7 * KiB, 33 * KiB}, 3 << 20},
      {"pieces larger than the window", {64 * KiB, 128 * KiB}, {300 * KiB, 1}, 4 << 20},
      {"one byte at a time", {4, 8}, {1}, 100},
      // A limit under two steps would wait on bytes never started: it is raised to two steps.
      {"limit below a step", {100 * KiB, 10 * KiB}, {256 * KiB}, 5 << 20},
  };
  for (const auto& k : cases) {
    WriteWindow w;
    Recorder rec;
    w.begin(0, k.limits);
    WriteWindowLimits effective = k.limits;
    effective.limit = std::max(k.limits.limit, 2 * k.limits.step);
    writeThrough(w, rec, effective, 0, k.total, k.pieces, k.name);
    w.startRest(rec);
    EXPECT_EQ(rec.started, k.total) << k.name;
    EXPECT_GT(rec.waits, 0) << k.name;
    EXPECT_EQ(rec.faults, std::vector<std::string>{}) << k.name;
  }
}

// Chunk by chunk, as uploads go: the window follows the file across chunks, goes back with a
// chunk cut back after a digest mismatch while its earlier pieces are in flight, and starts over
// where a chunk begins anywhere else than where the last one ended.
TEST(WriteWindow, FollowsTheFileThroughCutBacksAndRestarts) {
  const WriteWindowLimits limits{64 * KiB, 256 * KiB};
  const std::vector<std::int64_t> buffers{64 * KiB};
  WriteWindow w;
  Recorder rec;
  w.begin(0, limits);
  writeThrough(w, rec, limits, 0, 1 << 20, buffers, "first chunk");
  w.startRest(rec);

  // The second chunk's bytes went out and were partly started and waited for, then its digest
  // did not match: the file goes back to 1 MiB.
  w.begin(1 << 20, limits);
  writeThrough(w, rec, limits, 1 << 20, 700 * KiB, buffers, "mismatched chunk");
  ASSERT_GT(rec.settled, 1 << 20);
  w.cutBack(1 << 20);
  rec.cut(1 << 20);
  EXPECT_EQ(w.end(), 1 << 20);
  EXPECT_LE(w.inFlight(), limits.limit);

  // Sent again: every request stays inside the file as it now is.
  w.begin(1 << 20, limits);
  writeThrough(w, rec, limits, 1 << 20, 1 << 20, buffers, "resent chunk");
  w.startRest(rec);
  EXPECT_EQ(rec.started, 2 << 20);

  // The sender starts over (the partial file was emptied): a chunk at 0.
  rec.cut(0);
  w.begin(0, limits);
  EXPECT_EQ(w.inFlight(), 0);
  writeThrough(w, rec, limits, 0, 512 * KiB, buffers, "after a restart");
  w.startRest(rec);

  // A receiver that restarted finds 3 MiB on disk and goes on from there.
  WriteWindow fresh;
  Recorder later;
  later.started = later.settled = 3 << 20;
  fresh.begin(3 << 20, limits);
  writeThrough(fresh, later, limits, 3 << 20, 1 << 20, buffers, "after the receiver restarted");

  EXPECT_EQ(rec.faults, std::vector<std::string>{});
  EXPECT_EQ(later.faults, std::vector<std::string>{});
}

// The threads behind a real file: what they were handed arrives whole and in order, the running
// hash holds exactly those bytes, the window heard of each, and the chunk's own hash (when
// asked for) holds every byte of the body, also those past what the file is to take.
TEST(WriteBehind, WritesHashesAndReportsInOrder) {
  vq::test::TempDir dir;
  const std::string path = vq::fspath::join(dir.path(), "part");
  vq::WriteBehind writer(1000);  // small buffers: many trips round the ring
  std::string expected, body;
  for (int round = 0; round < 3; ++round) {  // the same writer serves the next chunk
    const bool withBody = round != 1;
    vq::platform::Handle file = vq::platform::createFile(path);
    ASSERT_TRUE(file);
    vq::platform::Sha256 running, bodyHash;
    WriteWindow window;
    Recorder rec;
    rec.fileEnd = 1 << 30;  // the recorder cannot see the file grow; the order is what it checks here
    window.begin(0, {4096, 8192});
    writer.begin({file.fd(), &running, &window, &rec, 0, withBody ? &bodyHash : nullptr});
    expected.clear();
    body.clear();
    for (int i = 0; i < 97; ++i) {
      char* buf = writer.nextBuffer();
      std::size_t n = static_cast<std::size_t>(1 + (i * 37 + round) % 1000);
      for (std::size_t j = 0; j < n; ++j) buf[j] = static_cast<char>('a' + (i + j) % 26);
      // The last pieces run past what the file is to take: hashed with the body, not written.
      const std::size_t toFile = i < 90 ? n : 0;
      expected.append(buf, toFile);
      body.append(buf, n);
      ASSERT_TRUE(writer.hand(toFile, withBody ? n : 0));
    }
    vq::WrittenBehind done = writer.end();
    EXPECT_TRUE(done.fileOk);
    EXPECT_EQ(done.written, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(window.end(), static_cast<std::int64_t>(expected.size()));
    EXPECT_GT(rec.waits, 0);
    EXPECT_EQ(rec.faults, std::vector<std::string>{});
    ASSERT_TRUE(file.close());
    EXPECT_EQ(vq::test::readAll(path), expected) << "round " << round;
    auto d = running.digest();
    EXPECT_EQ(vq::hexLower(d.data(), d.size()), vq::test::sha256Hex(expected)) << "round " << round;
    auto b = bodyHash.digest();
    EXPECT_EQ(vq::hexLower(b.data(), b.size()), vq::test::sha256Hex(withBody ? body : "")) << "round " << round;
  }
}

// A file that refuses the first write: nothing counts as written, the window stays where it was,
// and the writer stops taking pieces rather than lose them silently. (The running hash may hold
// the refused bytes: the route no longer trusts it, see UploadsLinux.)
TEST(WriteBehind, FileThatRefusesEndsTheChunk) {
  vq::test::TempDir dir;
  const std::string path = vq::fspath::join(dir.path(), "part");
  ASSERT_TRUE(vq::platform::createFile(path));
  auto folder = *vq::platform::openBelow(dir.path(), "", nullptr);
  vq::platform::Handle readOnly = folder.openForRead("part");
  ASSERT_TRUE(readOnly);
  vq::WriteBehind writer(64);
  vq::platform::Sha256 running;
  WriteWindow window;
  Recorder rec;
  window.begin(0, {});
  writer.begin({readOnly.fd(), &running, &window, &rec, 0});
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    std::memset(writer.nextBuffer(), 'x', 64);
    refused = !writer.hand(64, 0);
  }
  EXPECT_TRUE(refused);
  vq::WrittenBehind done = writer.end();
  EXPECT_FALSE(done.fileOk);
  EXPECT_EQ(done.written, 0);
  EXPECT_EQ(window.end(), 0);
  EXPECT_EQ(vq::test::readAll(path), "");
}

}  // namespace

// The pool lends at most its bound of writers at once, idle ones first; writers given back past
// the idle keep go, and so do those past a bound lowered meanwhile.
TEST(WriterPool, LendsAtMostItsBoundIdleOnesFirst) {
  vq::WriterPool pool;
  pool.setMaxWriters(5);
  std::vector<vq::WriterPool::Lease> lent;
  for (int i = 0; i < 5; ++i) {
    lent.push_back(pool.tryTake());
    EXPECT_TRUE(lent.back()) << i;
  }
  EXPECT_FALSE(pool.tryTake()) << "past the bound";
  EXPECT_EQ(pool.lent(), 5u);
  lent.clear();  // three stay idle, two go
  EXPECT_EQ(pool.lent(), 0u);
  for (int i = 0; i < 5; ++i) {
    lent.push_back(pool.tryTake());
    EXPECT_TRUE(lent.back()) << "again " << i;
  }
  EXPECT_FALSE(pool.tryTake());
  // The bound goes down while all five are out: as they come back, only one is kept.
  pool.setMaxWriters(1);
  lent.clear();
  auto one = pool.tryTake();
  EXPECT_TRUE(one);
  EXPECT_FALSE(pool.tryTake());
  pool.setMaxWriters(0);
  EXPECT_FALSE(pool.tryTake());
  EXPECT_EQ(pool.lent(), 1u);
}
