#pragma once
// A connection's socket with an optional read deadline, shaped as a synchronous stream for
// Boost.Beast's parser. Deadlines are enforced by a wait before each read, so the request
// head can be bounded in time while bodies are not. Replies are bounded by how long they may go
// without moving a byte (platform::Socket::watch).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "platform/socket.h"

namespace vq::http {

class Socket {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Socket(platform::Socket s) : s_(std::move(s)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  const platform::Socket& platformSocket() const { return s_; }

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
  bool writeAll(std::string_view s) { return s_.sendAll(s); }
  // Writes several buffers with as few system calls as possible.
  bool writeParts(const std::string_view* parts, std::size_t count) { return s_.sendParts(parts, count); }
  // Sends length bytes of the file from offset, straight from the kernel where the system can.
  bool sendFile(int fileFd, std::uint64_t offset, std::uint64_t length) {
    return s_.sendFileRegion(fileFd, offset, length);
  }
  // While corked, only full segments leave; uncorking sends what is left at once. A reply
  // that carries a file is corked, so the kernel's file pages go out in full segments
  // despite TCP_NODELAY.
  void setCork(bool on) { s_.setCork(on); }
  void shutdownWrite() { s_.shutdownWrite(); }
  // Waits at most limit for the next byte (or the end of the stream); false when none came.
  bool waitReadable(std::chrono::milliseconds limit) const;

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
  platform::Socket s_;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds idle_{0};
  std::chrono::milliseconds patience_{0};
};

}  // namespace vq::http
