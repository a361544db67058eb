// Processes on Windows: starting programs with CreateProcessW, reading the command line wide,
// and the process-wide settings start-up makes.
// windows.h first, in a block of its own: the headers after it use its types.
#include <windows.h>

#include <shellapi.h>

#include <memory>

#include "platform/command_line.h"
#include "platform/error_windows.h"
#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace vq::platform {
namespace {

// Windows has no small per-process limit on handles (sockets and files alike): a process may
// hold about 16 million, far beyond what any bound of the program derives from it.
constexpr std::size_t kWindowsHandleLimit = std::size_t{1} << 24;

// A handle closed when it goes out of scope.
struct HandleCloser {
  void operator()(void* h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

std::string startError(const std::string& program, DWORD code) {
  return "exec: \"" + program + "\": " + windowsErrorText(code);
}

// The attribute list that lets a child inherit exactly these handles and no other: another
// thread that starts a program at the same moment must not hand our pipe's write end to its
// child, or our read would wait for that child's end as well.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::size_t raiseDescriptorLimit() { return kWindowsHandleLimit; }

Status startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Status::failure("no program");
  std::wstring line = widen(windowsCommandLine(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No console of its own and none of ours: the opened program must not write into our
  // report, and Ctrl+C in our window must not reach it.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
    return Status::failure(startError(argv[0], GetLastError()));
  }
  // Nothing waits for it: a Windows process needs no reaping once its handles are closed.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Status::success();
}

StatusOr<ProgramOutput> runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return Status::failure("no program");
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return Status::failure(windowsErrorText(GetLastError()));
  OwnedHandle reader(readEnd);
  OwnedHandle writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // Standard input is the null device, so a program that asks a question gets its end at once.
  OwnedHandle input(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (input.get() == INVALID_HANDLE_VALUE) return Status::failure(windowsErrorText(GetLastError()));
  InheritOnly inherit({input.get(), writeEnd});
  if (!inherit.get()) return Status::failure(windowsErrorText(GetLastError()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = input.get();
  si.StartupInfo.hStdOutput = writeEnd;
  si.StartupInfo.hStdError = writeEnd;
  si.lpAttributeList = inherit.get();
  PROCESS_INFORMATION pi{};
  std::wstring line = widen(windowsCommandLine(argv));
  const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo, &pi))
    return Status::failure(startError(argv[0], GetLastError()));
  OwnedHandle process(pi.hProcess);
  CloseHandle(pi.hThread);
  // Only the child holds the write end now, so the read below ends when the child does.
  writer.reset();
  ProgramOutput r;

  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
    r.output.append(buf, n);
  }
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
    return Status::failure(windowsErrorText(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return Status::failure(windowsErrorText(GetLastError()));
  r.exitStatus = static_cast<int>(code);
  return r;
}

}  // namespace vq::platform
