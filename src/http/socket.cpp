#include "http/socket.h"

#include <algorithm>

#include "platform/sendable_file.h"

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

// File bytes go into TLS this much at a time: as fast here as 1 MiB pieces, and a quarter of
// 64 KiB pieces' system calls.
constexpr std::size_t kTlsFilePiece = 256 * 1024;

}  // namespace

void Socket::startTls(std::shared_ptr<const platform::TlsServerContext> context) {
  tls_ = std::make_unique<platform::TlsStream>(std::move(context), s_);
}

platform::IoResult Socket::readNow(void* buf, std::size_t n) {
  return tls_ ? tls_->read(buf, n) : s_.receiveNow(buf, n);
}

bool Socket::opensWithTls() {
  for (;;) {
    unsigned char first = 0;
    auto peeked = s_.peekNow(&first, 1);
    if (peeked.status == platform::IoStatus::Ok) return first == platform::kTlsHandshakeByte;
    if (peeked.status != platform::IoStatus::WouldBlock) return false;
    std::chrono::milliseconds wait{-1};
    if (deadline_) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
      if (wait.count() <= 0) return false;
    }
    if (platform::PeerWait* w = s_.peerWait()) w->begin(platform::PeerWait::Direction::Reading);
    // A wait may end a moment early: the deadline is looked at again.
    if (platform::waitReadable(s_.native(), wait) == platform::Readiness::Failed) return false;
  }
}

bool Socket::sendFile(int fileFd, std::uint64_t offset, std::uint64_t length) {
  if (!tls_) return s_.sendFileRegion(fileFd, offset, length);
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kTlsFilePiece)));
  while (length > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
    std::size_t got = platform::readAt(fileFd, piece.data(), want, offset);
    if (got == 0) return false;  // the file is shorter than promised
    std::string_view part(piece.data(), got);
    if (!tls_->write(&part, 1)) return false;
    offset += got;
    length -= got;
  }
  return true;
}

std::size_t Socket::readSome(void* buf, std::size_t n, boost::system::error_code& ec) {
  ec = {};
  for (;;) {
    if (!tls_ && !deadline_ && idle_.count() == 0 && patience_.count() == 0) return finish(s_.receive(buf, n), ec);
    // Bytes that are already here need no wait: on a kept-alive connection the next request
    // usually is, and the wait would only cost a system call. Over TLS every read is one of
    // these: a record that has only begun to arrive gives nothing yet, and the wait goes on.
    auto now = readNow(buf, n);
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
      case platform::Readiness::Woken:
        if (tls_) continue;
        return finish(s_.receive(buf, n), ec);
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
  if (hasBuffered()) return true;
  if (platform::PeerWait* w = s_.peerWait()) w->begin(platform::PeerWait::Direction::Reading);
  return platform::waitReadable(s_.native(), limit) == platform::Readiness::Readable;
}

}  // namespace vq::http
