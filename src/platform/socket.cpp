#include "platform/socket.h"

namespace vq::platform {

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    s_ = std::exchange(o.s_, kNoSocket);
    acceptInterrupted_ = o.acceptInterrupted_;
    sendStall_ = o.sendStall_;
    wait_ = o.wait_;
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::shutdownBoth() const { platform::shutdownBoth(s_); }

}  // namespace vq::platform
