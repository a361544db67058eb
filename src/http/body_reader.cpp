/*
 * Hands out the body of one request, either into a caller's buffer or straight into a file. Bodies
 * of declared length are counted down in remaining_, taking what the head parser left in buf_
 * before touching the socket; chunked ones are decoded by Beast, which uses the same buffer. A
 * client that asked for it is sent 100 Continue before the first wait for its bytes. done_ means
 * the body has ended, while broken_ makes later calls fail, since the position in the stream is no
 * longer known.
 */
#include "http/body_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/beneath.h"

namespace vq::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

ConnectionBody::ConnectionBody(Socket& sock, beast::flat_buffer& buf, RequestParser& parser, bool expectContinue,
                               platform::SocketToFile& toFile)
    : sock_(sock), buf_(buf), parser_(parser), toFile_(toFile), expectContinue_(expectContinue) {
  if (parser_.is_done()) {
    done_ = true;
  } else if (!parser_.chunked()) {
    remaining_ = parser_.content_length().value_or(0);
    if (remaining_ == 0) done_ = true;
  } else {
    // remaining_ stays 0 for a chunked body and says nothing about it, so chunked_ has to be
    // tested before that count is used.
    chunked_ = true;
  }
}

std::size_t ConnectionBody::read(char* out, std::size_t n) {
  return readWithin(out, n, std::chrono::milliseconds(0)).value_or(0);
}

std::optional<std::size_t> ConnectionBody::readWithin(char* out, std::size_t n, std::chrono::milliseconds patience) {
  if (done_ || n == 0) return 0;
  if (broken_) throw BodyError("request body unreadable");
  sendContinue();
  sock_.setIdleLimit(idle_);
  sock_.setPatience(patience);
  // The limits sit on the connection's socket, which outlives this body, so they are cleared after
  // success and failure alike.
  auto unset = [this] {
    sock_.setIdleLimit(std::chrono::milliseconds(0));
    sock_.setPatience(std::chrono::milliseconds(0));
  };
  try {
    // Running out of patience gives nullopt without setting broken_, so the caller may simply try
    // again.
    std::optional<std::size_t> got = chunked_ ? readChunked(out, n) : readPlain(out, n);
    unset();
    return got;
  } catch (...) {
    unset();
    broken_ = true;
    throw;
  }
}

void ConnectionBody::awaitBytes() {
  if (done_) return;
  if (broken_) throw BodyError("request body unreadable");
  // Bytes the head parser read ahead are there already; a chunked body that gave nothing with
  // them buffered needs more from the socket.
  if (!chunked_ && buf_.size() > 0) return;
  try {
    sendContinue();
  } catch (const BodyError&) {
    broken_ = true;
    throw;
  }
  // Zero in idle_ means no limit, so it is passed on as -1 and not as a wait of no length.
  if (!sock_.waitReadable(idle_.count() > 0 ? idle_ : std::chrono::milliseconds(-1))) {
    broken_ = true;
    throw BodyError("request body stalled");
  }
}

std::optional<std::uint64_t> ConnectionBody::remaining() const {
  if (chunked_) return std::nullopt;
  return done_ ? 0 : remaining_;
}

BodyToFile ConnectionBody::readToFile(int fd, std::uint64_t n) {
  using Outcome = BodyToFile::Outcome;
  BodyToFile r;
  // Bytes that arrive through TLS must pass through user memory to be decrypted.
  if (chunked_ || sock_.encrypted()) return {0, Outcome::Unsupported};
  if (done_ || n == 0) return r;
  if (broken_) return {0, Outcome::BodyFailed};
  try {
    sendContinue();
  } catch (const BodyError&) {
    broken_ = true;
    return {0, Outcome::BodyFailed};
  }
  std::uint64_t want = std::min(n, remaining_);
  // Bytes the head parser read ahead come first.
  if (buf_.size() > 0) {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(want, buf_.size()));
    // The bytes leave buf_ only once they are written, so after a failed write the buffer and
    // remaining_ still agree.
    if (!platform::writeAll(fd, static_cast<const char*>(buf_.data().data()), k)) return {0, Outcome::FileFailed};
    buf_.consume(k);
    consumed(k);
    want -= k;
    r.written += k;
  }
  while (want > 0) {
    if (!waitForBody()) {
      broken_ = true;
      r.outcome = Outcome::BodyFailed;
      return r;
    }
    using Moved = platform::SocketToFile::Status;
    auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(want, platform::SocketToFile::kCapacity));
    auto moved = toFile_.move(sock_.platformSocket(), fd, ask);
    // What left the socket and what reached the file are counted apart. If 65,536 bytes were taken
    // and 40,000 written, remaining_ must still fall by 65,536, or a later read would run past
    // this body into the next request.
    consumed(moved.fromSocket);
    want -= moved.fromSocket;
    r.written += moved.toFile;
    switch (moved.status) {
      case Moved::Moved: continue;
      case Moved::Unsupported: r.outcome = Outcome::Unsupported; return r;
      case Moved::FileFailed: r.outcome = Outcome::FileFailed; return r;
      case Moved::SocketFailed:
        broken_ = true;
        r.outcome = Outcome::BodyFailed;
        return r;
    }
  }
  return r;
}

void ConnectionBody::sendContinue() {
  if (expectContinue_ && !continueSent_) {
    // Set before the write, so the interim reply is not sent a second time, even if this attempt
    // fails.
    continueSent_ = true;
    if (!sock_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) throw BodyError("client went away");
  }
}

void ConnectionBody::consumed(std::uint64_t k) {
  remaining_ -= k;
  if (remaining_ == 0) done_ = true;
}

bool ConnectionBody::waitForBody() { return idle_.count() <= 0 || sock_.waitReadable(idle_); }

std::optional<std::size_t> ConnectionBody::readPlain(char* out, std::size_t n) {
  // Never asks past the end of this body: with n 4096, remaining_ 100 and 300 bytes in buf_, it
  // copies 100 and leaves 200 for the next request's head.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
  std::size_t got;
  if (buf_.size() > 0) {
    got = std::min(want, buf_.size());
    std::memcpy(out, buf_.data().data(), got);
    buf_.consume(got);
  } else {
    boost::system::error_code ec;
    got = sock_.readSome(out, want, ec);
    if (ec == boost::asio::error::would_block) return std::nullopt;
    if (ec) throw BodyError(ec == boost::asio::error::timed_out ? "request body stalled" : "request body cut short");
  }
  remaining_ -= got;
  if (remaining_ == 0) done_ = true;
  return got;
}

std::optional<std::size_t> ConnectionBody::readChunked(char* out, std::size_t n) {
  // One step may consume only chunk framing and yield no data. Returning 0 then would look like
  // the end of the body, so it loops until there is data, the end or an error.
  for (;;) {
    if (parser_.is_done()) {
      done_ = true;
      return 0;
    }
    auto& body = parser_.get().body();
    body.data = out;
    body.size = n;
    body.more = true;
    boost::system::error_code ec;
    bhttp::read_some(sock_, buf_, parser_, ec);
    // need_buffer only says that out is full. Beast lowers body.size by what it stored, so with n
    // 4096 and 1096 left over, got is 3000.
    if (ec == bhttp::error::need_buffer) ec = {};
    std::size_t got = n - body.size;
    // Beast left the parser and the buffer as they were: the next read goes on from there.
    if (ec == boost::asio::error::would_block) return got > 0 ? std::optional<std::size_t>(got) : std::nullopt;
    if (ec) throw BodyError(ec == boost::asio::error::timed_out ? "request body stalled" : "bad request body");
    if (got > 0) return got;
  }
}

}  // namespace vq::http
