// Processes on Linux and other POSIX systems: starting programs, and the process-wide settings
// start-up makes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>

#include "platform/platform.h"
#include "platform/retry.h"

extern char** environ;

namespace vq::platform {

std::vector<std::string> commandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::size_t raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // A refused raise is no error: lim keeps the old soft limit, which is then returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(lim.rlim_cur);
}

namespace {

// The pointers borrow the strings' own storage, so argv must stay alive and unchanged until the
// spawn call returns. The closing null marks the end of the list for posix_spawnp.
std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> p;
  for (const auto& a : argv) p.push_back(const_cast<char*>(a.c_str()));
  p.push_back(nullptr);
  return p;
}

}  // namespace

Status startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Status::failure("no program");
  auto args = argvPointers(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The opened program must not write into our console report.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the child from our terminal, so Ctrl-C or a hangup there does
  // not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error code instead of setting errno, so err is what gets reported.
  if (err != 0) return Status::failure("exec: \"" + argv[0] + "\": " + errorText(err));
  // Waiting in a detached thread lets the caller go on at once; without any wait the ended child
  // would stay a zombie until this process exits. The pid is captured by value because this
  // function returns first.
  std::thread([pid] {
    int status = 0;
    (void)retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); });
  }).detach();
  return Status::success();
}

StatusOr<ProgramOutput> runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return Status::failure("no program");
  int fds[2];
  // Close-on-exec keeps both pipe ends out of programs started meanwhile by other threads, which
  // could otherwise hold the write end open and delay the end of the output. The duplicates made
  // for descriptors 1 and 2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::failure(errorText(errno));
  auto args = argvPointers(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // A program that reads its input sees the end at once instead of waiting on our terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return Status::failure("exec: \"" + argv[0] + "\": " + errorText(err));
  }
  ProgramOutput r;
  char buf[4096];
  // Drained before waitpid: a child that fills the pipe blocks until someone reads, so waiting
  // first could hang both sides. The read returns 0 once no write end is left open, which is why
  // the parent's own copy is closed beforehand.
  for (;;) {
    ssize_t n = retryOnInterrupt([&] { return ::read(fds[0], buf, sizeof buf); });
    if (n > 0) {
      r.output.append(buf, static_cast<std::size_t>(n));
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  if (retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) < 0) return Status::failure(errorText(errno));
  if (!WIFEXITED(status)) return Status::failure("signal: killed");
  r.exitStatus = WEXITSTATUS(status);
  return r;
}

}  // namespace vq::platform
