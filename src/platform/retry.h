#pragma once
// A system call that a signal interrupts before it has done anything fails with EINTR (on
// Windows a Winsock call cancelled that way with WSAEINTR) and is simply made again. This is the
// one place that rule is written; every call that can be interrupted goes through it.
#include <cerrno>
#include <utility>

namespace vq::platform {

// Calls call() until it succeeds or fails for a reason other than an interruption, and returns
// its last result with errno as that call left it. A failure is a negative result (the system's
// -1) with errno set.
template <class Call>
auto retryOnInterrupt(Call&& call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The same for a call that reports its error elsewhere (Winsock: WSAGetLastError()):
// interrupted(result) says whether that result was an interruption.
template <class Call, class Interrupted>
auto retryOnInterrupt(Call&& call, Interrupted&& interrupted) {
  for (;;) {
    auto r = call();
    if (!interrupted(r)) return r;
  }
}

}  // namespace vq::platform
