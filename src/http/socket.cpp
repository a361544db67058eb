#include "http/socket.h"

#include <algorithm>

namespace vq::http {
namespace {

std::size_t finish(const platform::IoResult& r, boost::system::error_code& ec) {
  switch (r.status) {
    case platform::IoStatus::Ok: return r.bytes;
    case platform::IoStatus::Eof: ec = boost::asio::error::eof; return 0;
    case platform::IoStatus::WouldBlock:
    case platform::IoStatus::Failed: ec.assign(r.error, boost::system::system_category()); return 0;
  }
  return 0;
}

}  // namespace

std::size_t Socket::readSome(void* buf, std::size_t n, boost::system::error_code& ec) {
  ec = {};
  for (;;) {
    if (!deadline_ && idle_.count() == 0) return finish(s_.receive(buf, n), ec);
    // Bytes that are already here need no wait: on a kept-alive connection the next request
    // usually is, and the wait would only cost a system call.
    auto now = s_.receiveNow(buf, n);
    if (now.status != platform::IoStatus::WouldBlock) return finish(now, ec);
    std::chrono::milliseconds wait = idle_;
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
      if (left.count() <= 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      wait = idle_.count() > 0 ? std::min(idle_, left) : left;
    }
    switch (platform::waitReadable(s_.native(), wait)) {
      case platform::Readiness::Readable:
      case platform::Readiness::Woken: return finish(s_.receive(buf, n), ec);
      case platform::Readiness::TimedOut:
        // Without an idle limit only the deadline ends the wait; the loop looks at it again.
        if (deadline_ && Clock::now() < *deadline_ && idle_.count() == 0) continue;
        ec = boost::asio::error::timed_out;
        return 0;
      case platform::Readiness::Failed:
        ec.assign(platform::lastSocketError(), boost::system::system_category());
        return 0;
    }
  }
}

bool Socket::waitReadable(std::chrono::milliseconds limit) const {
  return platform::waitReadable(s_.native(), limit) == platform::Readiness::Readable;
}

}  // namespace vq::http
