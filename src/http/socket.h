#pragma once
// A connection's socket with an optional read deadline, shaped as a synchronous stream for
// Boost.Beast's parser. Deadlines are enforced by a wait before each read, so the request
// head can be bounded in time while bodies are not. Replies are bounded by how long they may go
// without moving a byte (platform::Socket::watch). The bytes pass plain or through TLS: the
// same waits and limits hold for both, the TLS handshake inside the first read's deadline.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "platform/socket.h"
#include "platform/tls.h"

namespace vq::http {

class Socket {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Socket(platform::Socket s) : s_(std::move(s)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  const platform::Socket& platformSocket() const { return s_; }

  // Waits, within the deadline, for the connection's first byte and tells whether it opens a
  // TLS handshake, without taking it; false also when the connection ended or the time ran out
  // (the next read says so).
  bool opensWithTls();
  // From now on the bytes pass through TLS with this context; the handshake is made by the
  // first reads.
  void startTls(std::shared_ptr<const platform::TlsServerContext> context);
  bool encrypted() const { return tls_ != nullptr; }
  // Over TLS: the reason the last read or write failed, in the library's words.
  std::string tlsError() const { return tls_ ? tls_->error() : std::string(); }
  // Over TLS: tells the peer that this side ends, so its last read sees a clean end.
  void endTls() {
    if (tls_) tls_->close();
  }

  // Reads fail with timed_out once this instant has passed (nullopt: no deadline).
  void setDeadline(std::optional<Clock::time_point> d) { deadline_ = d; }
  // Each read fails with timed_out when no byte arrives for this long (zero: no limit).
  void setIdleLimit(std::chrono::milliseconds limit) { idle_ = limit; }
  // A read whose first byte has not come within this time gives up with would_block, the
  // stream left as it was, so the caller can do something else and read again (zero: it waits
  // as the deadline and the idle limit say).
  void setPatience(std::chrono::milliseconds patience) { patience_ = patience; }

  // One read of at most n bytes; 0 with ec = eof at the end of the stream.
  std::size_t readSome(void* buf, std::size_t n, boost::system::error_code& ec);
  bool writeAll(std::string_view s) { return writeParts(&s, 1); }
  // Writes several buffers with as few system calls as possible.
  bool writeParts(const std::string_view* parts, std::size_t count) {
    return tls_ ? tls_->write(parts, count) : s_.sendParts(parts, count);
  }
  // Sends length bytes of the file from offset, straight from the kernel where the system can;
  // over TLS through a buffer of the connection's (this kernel has no TLS of its own).
  bool sendFile(int fileFd, std::uint64_t offset, std::uint64_t length);
  // While corked, only full segments leave; uncorking sends what is left at once. A reply
  // that carries a file is corked, so the kernel's file pages go out in full segments
  // despite TCP_NODELAY.
  void setCork(bool on) { s_.setCork(on); }
  void shutdownWrite() { s_.shutdownWrite(); }
  // Waits at most limit for the next byte (or the end of the stream); false when none came.
  bool waitReadable(std::chrono::milliseconds limit) const;
  // Bytes that a read would take without the socket: decrypted, or received and not yet
  // decrypted.
  bool hasBuffered() const { return tls_ && tls_->hasBuffered(); }

  // Beast SyncReadStream.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return readSome(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // One read of what is there now, plain or through TLS; WouldBlock when nothing is.
  platform::IoResult readNow(void* buf, std::size_t n);

  platform::Socket s_;
  std::unique_ptr<platform::TlsStream> tls_;
  std::vector<char> fileBuffer_;  // file bytes on their way into TLS
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds idle_{0};
  std::chrono::milliseconds patience_{0};
};

}  // namespace vq::http
