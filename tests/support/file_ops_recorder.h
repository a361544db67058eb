#pragma once
// Records what the program does to files (platform/file_ops.h) while it lives: every write,
// flush, creation, rename and removal, in the order they happened, with the moments a test marks
// between them (a reply received). Installed for the whole process: one at a time.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace vq::test {

class FileOpsRecorder : public platform::FileOpsObserver {
 public:
  FileOpsRecorder() { platform::observeFileOps(this); }
  ~FileOpsRecorder() override { platform::observeFileOps(nullptr); }
  FileOpsRecorder(const FileOpsRecorder&) = delete;
  FileOpsRecorder& operator=(const FileOpsRecorder&) = delete;

  void seen(const platform::FileOp& op) override {
    std::lock_guard lock(mu_);
    ops_.push_back(op);
  }
  // Where the record stands now: the ops before the returned index happened before this call.
  std::size_t mark() {
    std::lock_guard lock(mu_);
    return ops_.size();
  }
  std::vector<platform::FileOp> ops() {
    std::lock_guard lock(mu_);
    return ops_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    ops_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<platform::FileOp> ops_;
};

}  // namespace vq::test
