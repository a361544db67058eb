#include "http/body_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/beneath.h"

namespace vq::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

bool SplicePipe::open() {
  if (readEnd >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  ::fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(kCapacity));
  return true;
}

void SplicePipe::close() {
  if (readEnd >= 0) {
    ::close(readEnd);
    ::close(writeEnd);
  }
  readEnd = writeEnd = -1;
}

ConnectionBody::ConnectionBody(Socket& sock, beast::flat_buffer& buf, RequestParser& parser, bool expectContinue,
                               SplicePipe& pipe)
    : sock_(sock), buf_(buf), parser_(parser), pipe_(pipe), expectContinue_(expectContinue) {
  if (parser_.is_done()) {
    done_ = true;
  } else if (!parser_.chunked()) {
    remaining_ = parser_.content_length().value_or(0);
    if (remaining_ == 0) done_ = true;
  } else {
    chunked_ = true;
  }
}

std::size_t ConnectionBody::read(char* out, std::size_t n) {
  if (done_ || n == 0) return 0;
  if (broken_) throw BodyError("request body unreadable");
  sendContinue();
  sock_.setIdleLimit(idle_);
  try {
    std::size_t got = chunked_ ? readChunked(out, n) : readPlain(out, n);
    sock_.setIdleLimit(std::chrono::milliseconds(0));
    return got;
  } catch (...) {
    sock_.setIdleLimit(std::chrono::milliseconds(0));
    broken_ = true;
    throw;
  }
}

std::optional<std::uint64_t> ConnectionBody::remaining() const {
  if (chunked_) return std::nullopt;
  return done_ ? 0 : remaining_;
}

BodyToFile ConnectionBody::readToFile(int fd, std::uint64_t n) {
  using Outcome = BodyToFile::Outcome;
  BodyToFile r;
  if (chunked_) return {0, Outcome::Unsupported};
  if (done_ || n == 0) return r;
  if (broken_) return {0, Outcome::BodyFailed};
  if (!pipe_.open()) return {0, Outcome::Unsupported};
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
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(want, SplicePipe::kCapacity));
    ssize_t in = ::splice(sock_.fd(), nullptr, pipe_.writeEnd, nullptr, ask, SPLICE_F_MOVE);
    if (in < 0 && errno == EINTR) continue;
    if (in < 0 && (errno == EINVAL || errno == ENOSYS)) {
      r.outcome = Outcome::Unsupported;
      return r;
    }
    if (in <= 0) {
      broken_ = true;
      r.outcome = Outcome::BodyFailed;
      return r;
    }
    consumed(static_cast<std::uint64_t>(in));
    want -= static_cast<std::uint64_t>(in);
    // Everything in the pipe goes to the file before the socket is read again.
    for (auto left = static_cast<std::size_t>(in); left > 0;) {
      ssize_t out = ::splice(pipe_.readEnd, nullptr, fd, nullptr, left, SPLICE_F_MOVE);
      if (out < 0 && errno == EINTR) continue;
      if (out <= 0) {
        pipe_.close();  // what the file refused must not reach the next request's file
        r.outcome = Outcome::FileFailed;
        return r;
      }
      left -= static_cast<std::size_t>(out);
      r.written += static_cast<std::uint64_t>(out);
    }
  }
  return r;
}

void ConnectionBody::sendContinue() {
  if (expectContinue_ && !continueSent_) {
    continueSent_ = true;
    if (!sock_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) throw BodyError("client went away");
  }
}

void ConnectionBody::consumed(std::uint64_t k) {
  remaining_ -= k;
  if (remaining_ == 0) done_ = true;
}

bool ConnectionBody::waitForBody() {
  if (idle_.count() <= 0) return true;
  for (;;) {
    pollfd p{sock_.fd(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(idle_.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

std::size_t ConnectionBody::readPlain(char* out, std::size_t n) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
  std::size_t got;
  if (buf_.size() > 0) {
    got = std::min(want, buf_.size());
    std::memcpy(out, buf_.data().data(), got);
    buf_.consume(got);
  } else {
    boost::system::error_code ec;
    got = sock_.readSome(out, want, ec);
    if (ec) throw BodyError(ec == boost::asio::error::timed_out ? "request body stalled" : "request body cut short");
  }
  remaining_ -= got;
  if (remaining_ == 0) done_ = true;
  return got;
}

std::size_t ConnectionBody::readChunked(char* out, std::size_t n) {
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
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) throw BodyError(ec == boost::asio::error::timed_out ? "request body stalled" : "bad request body");
    std::size_t got = n - body.size;
    if (got > 0) return got;
  }
}

}  // namespace vq::http
