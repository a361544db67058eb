#pragma once
// Child processes for tests: the built program (or any command) started with an argument
// vector, its output collected in a file, and always stopped by its own pid.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vq::test {

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH) with stdout and stderr going to outputPath.
  ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Kills the process (SIGKILL) and reaps it; safe to call twice.
  void kill();
  std::string output() const;
  // Waits until the output holds text; false when the time ran out first.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds wait) const;

 private:
  pid_t pid_ = -1;
  std::string outputPath_;
};

// The port a copy of the program serves on, read from its console report line
// "      http://localhost:PORT   (this computer)"; nullopt when not printed yet.
std::optional<int> reportedPort(const std::string& output);

// Polls until check() is true or the time runs out; gives the last result.
template <class F>
bool eventually(std::chrono::milliseconds wait, F check) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace vq::test
