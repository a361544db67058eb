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
    if (!deadline_ && idle_.count() == 0 && patience_.count() == 0) return finish(s_.receive(buf, n), ec);
    // Bytes that are already here need no wait: on a kept-alive connection the next request
    // usually is, and the wait would only cost a system call.
    auto now = s_.receiveNow(buf, n);
    if (now.status != platform::IoStatus::WouldBlock) return finish(now, ec);
    // The wait is the shortest of the limits that apply; the one that ends it decides what that means.
    enum class Ends { Idle, Deadline, Patience } ends = Ends::Idle;
    std::chrono::milliseconds wait{-1};
    auto consider = [&](std::chrono::milliseconds limit, Ends kind) {
      if (wait.count() < 0 || limit < wait) {
        wait = limit;
        ends = kind;
      }
    };
    if (idle_.count() > 0) consider(idle_, Ends::Idle);
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
      if (left.count() <= 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      consider(left, Ends::Deadline);
    }
    if (patience_.count() > 0) consider(patience_, Ends::Patience);
    if (platform::PeerWait* w = s_.peerWait()) w->begin(platform::PeerWait::Direction::Reading);
    switch (platform::waitReadable(s_.native(), wait)) {
      case platform::Readiness::Readable:
      case platform::Readiness::Woken: return finish(s_.receive(buf, n), ec);
      case platform::Readiness::TimedOut:
        // The deadline is looked at again by the loop: a wait may end a moment early.
        if (ends == Ends::Deadline) continue;
        ec = ends == Ends::Patience ? boost::asio::error::would_block : boost::asio::error::timed_out;
        return 0;
      case platform::Readiness::Failed:
        ec.assign(platform::lastSocketError(), boost::system::system_category());
        return 0;
    }
  }
}

bool Socket::waitReadable(std::chrono::milliseconds limit) const {
  if (platform::PeerWait* w = s_.peerWait()) w->begin(platform::PeerWait::Direction::Reading);
  return platform::waitReadable(s_.native(), limit) == platform::Readiness::Readable;
}

}  // namespace vq::http
