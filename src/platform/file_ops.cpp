/*
 * Holds one process-wide observer pointer and hands it each reported operation on the caller's own
 * thread; with none installed, reports are dropped.
 */
#include "platform/file_ops.h"

#include <atomic>

namespace vq::platform {

namespace {
std::atomic<FileOpsObserver*> observer{nullptr};
}  // namespace

void observeFileOps(FileOpsObserver* o) { observer.store(o); }

bool fileOpsObserved() { return observer.load(std::memory_order_relaxed) != nullptr; }

void reportFileOp(const FileOp& op) {
  if (FileOpsObserver* o = observer.load()) o->seen(op);
}

}  // namespace vq::platform
