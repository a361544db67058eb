// What it costs the receiver to know a partial file's digest again after a restart: the running
// SHA-256 hashed anew from the file on disk (the receiver's own code, hashPartialTo), per GiB,
// with the file in the page cache (a restart of the program) and out of it (a restart of the
// PC), against the two peers that bound it: hashing the same bytes from memory, and keeping the
// state instead, which would mean saving it beside each partial file after every chunk.
//
//   velquora_hash_rebuild FOLDER [GiB] [ROUNDS]
//
// Prints one line per round and the medians, in wall time and in the CPU time of this process
// (on a machine shared with other work the CPU time is the steadier figure). Linux only: the
// file's pages are dropped from the cache with posix_fadvise after it was flushed.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fspath.h"
#include "platform/platform.h"
#include "receive/paths.h"
#include "receive/uploads.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBuffer = 256 * 1024;  // the receiver's copy buffer
constexpr std::int64_t kChunk = 4 << 20;     // the page's chunk

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

double cpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall and CPU seconds of one measured step.
struct Took {
  Clock::time_point wall = Clock::now();
  double cpu = cpuNow();
  std::pair<double, double> done() const { return {seconds(wall), cpuNow() - cpu}; }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void dropFromCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    std::perror("dropping the file from the page cache");
    std::exit(1);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velquora_hash_rebuild FOLDER [GiB] [ROUNDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const double gib = argc > 2 ? std::atof(argv[2]) : 1.0;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const auto size = static_cast<std::int64_t>(gib * (1 << 30));
  const std::string id = "0123456789abcdef", rel = "rebuild.bin";
  const std::string part = vq::partialPath(dir + "/" + rel, id);

  std::vector<char> buf(kBuffer);
  unsigned x = 12345;
  for (auto& c : buf) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  {
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      std::perror(part.c_str());
      return 1;
    }
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(kBuffer)) {
      if (!vq::platform::writeAll(fd, buf.data(), kBuffer)) return 1;
    }
    ::close(fd);
  }
  auto place = vq::openPlaceIn(dir, rel, id);
  if (!place.ok()) {
    std::fprintf(stderr, "cannot open %s: %s\n", dir.c_str(), place.error().c_str());
    return 1;
  }
  const double perGiB = double(1 << 30) / double(size);

  std::vector<double> warm, cold, memory, keep, warmCpu, coldCpu, memoryCpu;
  for (int r = 1; r <= rounds; ++r) {
    vq::Upload u;
    // Warm: read once so every page is cached, then the measured rebuild.
    (void)vq::hashPartialTo(u, {*place, size, 1, dir}, buf.data(), buf.size());
    Took t;
    bool ok = vq::hashPartialTo(u, {*place, size, 2, dir}, buf.data(), buf.size());
    auto [w, wc] = t.done();
    // Cold: the file's pages dropped, as after the PC itself restarted.
    dropFromCache(part);
    t = Took();
    ok = ok && vq::hashPartialTo(u, {*place, size, 3, dir}, buf.data(), buf.size());
    auto [c, cc] = t.done();
    if (!ok) {
      std::fprintf(stderr, "the file did not read back\n");
      return 1;
    }
    // The same bytes hashed from memory: the floor of any rebuild.
    vq::platform::Sha256 h;
    t = Took();
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(kBuffer)) h.update(buf.data(), kBuffer);
    (void)h.digest();
    auto [m, mc] = t.done();
    // Keeping the state instead: a copy of it (112 bytes of SHA-256 state and count) saved
    // beside the partial file after every chunk, so that it survives a kill; 256 saves per GiB.
    std::string state(112, 's');
    const std::string statePath = dir + "/rebuild.state";
    const int saves = 64;
    t = Took();
    for (int i = 0; i < saves; ++i) {
      if (!vq::fspath::writeFileAtomically(statePath, state).ok()) return 1;
    }
    double k = t.done().first / saves * double((std::int64_t(1) << 30) / kChunk);
    w *= perGiB, wc *= perGiB, c *= perGiB, cc *= perGiB, m *= perGiB, mc *= perGiB;
    std::printf(
        "round %d: rebuild warm %.3f s/GiB (CPU %.3f), cold %.3f s/GiB (CPU %.3f); hashing from memory "
        "%.3f s/GiB (CPU %.3f); keeping the state %.3f s/GiB of upload\n",
        r, w, wc, c, cc, m, mc, k);
    warm.push_back(w);
    cold.push_back(c);
    memory.push_back(m);
    keep.push_back(k);
    warmCpu.push_back(wc);
    coldCpu.push_back(cc);
    memoryCpu.push_back(mc);
  }
  std::remove(part.c_str());
  std::remove((dir + "/rebuild.state").c_str());
  std::printf("\nrebuilding the running SHA-256 of a partial file from disk, medians of %d rounds over %.2f GiB:\n",
              rounds, gib);
  std::printf("  page cache warm %.3f s/GiB (%.0f MB/s), CPU %.3f s/GiB\n", median(warm), 1.073741824e3 / median(warm),
              median(warmCpu));
  std::printf("  page cache cold %.3f s/GiB (%.0f MB/s), CPU %.3f s/GiB\n", median(cold), 1.073741824e3 / median(cold),
              median(coldCpu));
  std::printf("  hashing the same bytes from memory %.3f s/GiB, CPU %.3f s/GiB: warm/memory %.2f (CPU %.2f)\n",
              median(memory), median(memoryCpu), median(warm) / median(memory), median(warmCpu) / median(memoryCpu));
  std::printf(
      "  keeping the state instead (saved after each 4 MiB chunk): %.3f s per GiB uploaded, paid on every "
      "upload; the rebuild is paid only by the first chunk or start after a restart\n",
      median(keep));
  return 0;
}
