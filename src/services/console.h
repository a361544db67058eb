#pragma once
// The console is the program's only log: whole lines on standard output, flushed at once
// (standard output is often a pipe), never interleaved between threads.
//
// Lines carry text from other devices (texts, sender names, file names) and from the disk (names
// of offered files). Every line passes unicode::escapeControls here, the one way to the console:
// an escape sequence cannot clear the screen, retitle the window or write the clipboard, a
// carriage return or backspace cannot overwrite what was printed, a line feed cannot forge a line
// of its own, and a bidirectional override cannot turn a name around; each shows as a visible
// escape (\x1b, \n, \u202e) instead. The program's own lines hold none of them.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/thread_annotations.h"

namespace vq {

class Console {
 public:
  // Writes to standard output.
  Console();
  // Writes each line (with its line feed) to sink instead; for tests.
  explicit Console(std::function<void(std::string_view)> sink);
  // One line; the line feed is added here.
  void line(std::string_view text);

 private:
  Mutex mu_;
  std::function<void(std::string_view)> sink_ GUARDED_BY(mu_);
};

}  // namespace vq
