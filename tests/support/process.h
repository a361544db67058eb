#pragma once
// Runs the built program as a child process for tests: its console output is collected,
// and the child is stopped by PID when the test ends.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::test {

class Process {
 public:
  // Starts program with args; env entries are added to (or replace in) the environment.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // Waits until standard output holds a line equal to line (or starting with prefix when
  // prefix is true); returns whether it came in time.
  bool waitForLine(const std::string& line, std::chrono::milliseconds wait, bool prefix = false);
  // Waits for the exit status; -1 when it did not exit in time (then it is killed).
  int waitExit(std::chrono::milliseconds wait);
  void kill(int signal);
  std::string out();
  std::string err();
  std::vector<std::string> outLines();

 private:
  void pump(int fd, std::string* into);
  int pid_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::mutex mu_;
  std::string out_, err_;
  std::thread outThread_, errThread_;
};

// A path of the built program.
std::string programPath();

}  // namespace vq::test
