// POSIX threads on both systems: glibc's, and on Windows the winpthreads library the POSIX
// flavour of mingw-w64 builds std::thread on.
#include "platform/thread.h"

#include <pthread.h>

#include <memory>

namespace vq::platform {

bool startDetachedThread(std::size_t stackBytes, std::function<void()> body) {
  auto task = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackBytes > 0) ::pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  int rc = ::pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
        (*run)();
        return nullptr;
      },
      task.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  task.release();  // the thread owns it now
  return true;
}

}  // namespace vq::platform
