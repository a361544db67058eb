#include "receive/folder_flush.h"

namespace vq {

bool FolderFlushes::flush(const platform::Folder& folder) {
  const std::string key = folder.identity();
  if (key.empty()) return folder.sync();
  UniqueLock lock(mu_);
  State& st = folders_[key];
  const std::uint64_t mine = ++st.asked;
  ++st.waiting;
  bool ok = true;
  while (st.done < mine) {
    if (st.running) {
      cv_.wait(lock.native());
      continue;
    }
    // Every call so far is covered by the flush that begins now.
    st.running = true;
    const std::uint64_t covers = st.asked;
    ++flushes_;
    lock.unlock();
    ok = folder.sync();
    lock.lock();
    st.running = false;
    if (ok) st.done = covers;
    cv_.notify_all();
    // A flush that failed covers nobody: the calls it would have covered flush again, and this
    // one says so to its caller.
    if (!ok) break;
  }
  if (--st.waiting == 0 && !st.running) folders_.erase(key);
  return ok;
}

void FolderFlushes::flushMade(const platform::MadeFolders& made) {
  for (const auto& [parent, name] : made.entries()) (void)flush(parent);
}

std::uint64_t FolderFlushes::flushes() const {
  LockGuard lock(mu_);
  return flushes_;
}

}  // namespace vq
