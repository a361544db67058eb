#pragma once
// Child processes for tests (the built program, or any command): started with an argument
// vector, their console output collected, always stopped by their own PID.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace vq::test {

class Process {
 public:
  // Starts argv[0] (looked up in PATH); env entries are added to or replace the environment.
  explicit Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {});
  ~Process();  // kills and reaps the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until standard output holds this whole line (or a line starting with it, prefix).
  bool waitForLine(const std::string& line, std::chrono::milliseconds wait, bool prefix = false);
  // Waits for a standard-output line that matches; gives it, or nullopt when time ran out.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds wait);
  // Waits until standard output and error together hold text.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds wait);

  // The exit status (128 + signal number when killed); -1 when it did not end in time,
  // in which case it is killed.
  int waitExit(std::chrono::milliseconds wait);
  // Sends a signal; waits for the end and gives the raw wait status.
  int killAndWait(int signal);
  // Sends a signal without waiting.
  void kill(int signal);
  // SIGKILL and reap.
  void kill() { killAndWait(9); }

  std::string out();                    // standard output
  std::string err();                    // standard error
  std::string output();                 // both, in the order they arrived
  std::vector<std::string> outLines();  // complete lines of standard output

 private:
  void pump(int fd, std::string* into);
  void reaped(int rawStatus);
  pid_t pid_ = -1;
  bool exited_ = false;
  int rawStatus_ = 0;
  std::mutex mu_;
  std::string out_, err_, all_;
  std::thread outThread_, errThread_;
};

// A path of the built program.
std::string programPath();

// The port a copy serves on, from its report line "      http://localhost:PORT   (this computer)".
std::optional<int> reportedPort(const std::string& output);

}  // namespace vq::test
