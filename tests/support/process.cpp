/*
 * Runs a program with a merged environment and drains its standard output and error with one
 * thread each. The threads append to out_, err_ and all_ under mu_, and the waiting methods poll
 * copies of these. waitExit and killAndWait reap the child once and pass through reaped, which
 * joins the threads, so the output is complete when they return. exited_ and rawStatus_ are used
 * without the lock.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vq::test {

std::string programPath() {
#ifdef VQ_BINARY
  return VQ_BINARY;
#else
  return "velquora";
#endif
}

std::optional<int> reportedPort(const std::string& output) {
  const std::string head = "      http://localhost:", tail = "   (this computer)";
  auto at = output.find(head);
  if (at == std::string::npos) return std::nullopt;
  auto end = output.find(tail, at);
  if (end == std::string::npos) return std::nullopt;
  std::string digits = output.substr(at + head.size(), end - at - head.size());
  // Rejects an empty or non-numeric piece first, as std::stoi would throw on "" and accept "80x"
  // as 80.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(digits);
}

namespace {
std::vector<std::string> joinArgs(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> v{program};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}
}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env)
    : Process(joinArgs(program, args), env) {}

Process::Process(const std::vector<std::string>& argvIn, const std::map<std::string, std::string>& env) {
  if (argvIn.empty()) throw std::runtime_error("no program");
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::map<std::string, std::string> merged;
  // Starts from this process's environment, split at the first '=', so "A=b=c" gives A the value
  // "b=c". Entries from env then replace those of the same name.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into envStrings, so they are taken after it is complete; growing it later
  // could move the strings. The same holds for argvStrings below.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings = argvIn;
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // A child that reads its standard input sees the end at once instead of waiting on the terminal
  // of the test run.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  // Looks the program up in PATH when its name has no slash, as with the bare "velquora" from
  // programPath.
  int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + argvIn[0] + ": " + std::strerror(rc));
  }
  pid_ = pid;
  outThread_ = std::thread([this, fd = out[0]] { pump(fd, &out_); });
  errThread_ = std::thread([this, fd = err[0]] { pump(fd, &err_); });
}

Process::~Process() {
  // The child has to be gone before the joins, since the reader threads run until their pipes
  // close.
  if (!exited_) killAndWait(SIGKILL);
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
}

// Runs on a reader thread and owns fd. It ends once no write end of the pipe is open, which is why
// the constructor closes its own copies after the start.
void Process::pump(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Locked after the read, so a blocked read doesn't hold up out() or output(). In all_ the two
    // streams stand in the order the threads got them, which need not be the order the child wrote
    // them.
    std::lock_guard lock(mu_);
    into->append(buf, static_cast<std::size_t>(n));
    all_.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void Process::reaped(int rawStatus) {
  exited_ = true;
  rawStatus_ = rawStatus;
  // The pipes close with the child (the program starts its own children on /dev/null),
  // so the readers end and all output is in.
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
}

bool Process::waitForLine(const std::string& line, std::chrono::milliseconds wait, bool prefix) {
  return waitForLine([&](const std::string& l) { return prefix ? l.rfind(line, 0) == 0 : l == line; }, wait)
      .has_value();
}

std::optional<std::string> Process::waitForLine(const std::function<bool(const std::string&)>& match,
                                                std::chrono::milliseconds wait) {
  std::optional<std::string> found;
  // Each poll goes through all lines from the start, so a line printed before the call also
  // counts, and match may see the same line many times. Standard error is not searched.
  eventually(wait, [&] {
    for (const auto& l : outLines()) {
      if (match(l)) {
        found = l;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds wait) {
  // Looks in both streams together and needs no finished line.
  return eventually(wait, [&] { return output().find(text) != std::string::npos; });
}

int Process::waitExit(std::chrono::milliseconds wait) {
  // Gives the exit code, or 128 plus the signal number as shells do: a child ended by SIGKILL, 9,
  // gives 137.
  auto status = [&] { return WIFEXITED(rawStatus_) ? WEXITSTATUS(rawStatus_) : 128 + WTERMSIG(rawStatus_); };
  if (exited_) return status();
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped(st);
      return status();
    }
    if (std::chrono::steady_clock::now() >= end) {
      // Out of time, the child is killed and this call gives -1. A later call finds it reaped and
      // reports how it ended, such as 137.
      killAndWait(SIGKILL);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Process::killAndWait(int signal) {
  // A reaped child's process id may be reused, so no signal is sent and the stored status is
  // returned. It is the raw wait status, not the decoded number waitExit gives.
  if (exited_) return rawStatus_;
  ::kill(pid_, signal);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  reaped(st);
  return st;
}

void Process::kill(int signal) {
  // Sends the signal without waiting; waitExit or the destructor still has to reap the child.
  if (!exited_) ::kill(pid_, signal);
}

std::string Process::out() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::err() {
  std::lock_guard lock(mu_);
  return err_;
}

std::string Process::output() {
  std::lock_guard lock(mu_);
  return all_;
}

std::vector<std::string> Process::outLines() {
  std::string o = out();
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < o.size()) {
    auto j = o.find('\n', i);
    // Text after the last newline is left out, so "a\nb" gives just "a" and a half-written line is
    // not matched early.
    if (j == std::string::npos) break;
    lines.push_back(o.substr(i, j - i));
    i = j + 1;
  }
  return lines;
}

}  // namespace vq::test
