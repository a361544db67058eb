#pragma once
// A finished file's name survives a power cut once its folder is flushed after the move; a flush
// of a folder covers every move into it made before the flush began. A finish that moved its
// file asks for a flush of its folder: one that began after the move covers it, so finishes
// that move into one folder at the same time share one flush instead of one each.
#include <condition_variable>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/thread_annotations.h"
#include "platform/beneath.h"

namespace vq {

class FolderFlushes {
 public:
  // Returns once a flush of the folder that began after this call is through; false when the
  // flush that would cover this call failed.
  bool flush(const platform::Folder& folder) EXCLUDES(mu_);
  // Folders this program made for a file, each in its parent: each parent is flushed, so the
  // folder itself, and the file in it, survive a power cut.
  void flushMade(const platform::MadeFolders& made) EXCLUDES(mu_);

  // Flushes made so far, for tests.
  std::uint64_t flushes() const EXCLUDES(mu_);

 private:
  struct State {
    std::uint64_t asked = 0;  // calls so far
    std::uint64_t done = 0;   // calls covered by a flush through
    bool running = false;
    std::size_t waiting = 0;
  };
  mutable Mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::string, State> folders_ GUARDED_BY(mu_);
  std::uint64_t flushes_ GUARDED_BY(mu_) = 0;
};

}  // namespace vq
