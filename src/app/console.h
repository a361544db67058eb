#pragma once
// The console is the program's only log: whole lines on standard output, flushed at once
// (standard output is often a pipe), never interleaved between threads.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vq {

class Console {
 public:
  // Writes to standard output.
  Console();
  // Writes each line (with its line feed) to sink instead; for tests.
  explicit Console(std::function<void(std::string_view)> sink);
  void line(std::string_view text);

 private:
  std::mutex mu_;
  std::function<void(std::string_view)> sink_;
};

}  // namespace vq
