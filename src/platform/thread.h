#pragma once
// Threads whose stack size the caller chooses (std::thread cannot).
#include <cstddef>
#include <functional>

namespace vq::platform {

// Runs body on a detached thread with a stack of stackBytes (0: the system's default); false
// when no thread could be started.
bool startDetachedThread(std::size_t stackBytes, std::function<void()> body);

}  // namespace vq::platform
