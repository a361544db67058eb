#pragma once
// A blocking TCP socket with an optional read deadline, shaped as a synchronous stream for
// Boost.Beast's parser. Deadlines are enforced with poll() before each read, so the request
// head can be bounded in time while bodies and replies are not.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace vq::http {

class Socket {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }

  // Reads fail with timed_out once this instant has passed (nullopt: no deadline).
  void setDeadline(std::optional<Clock::time_point> d) { deadline_ = d; }
  // Each read fails with timed_out when no byte arrives for this long (zero: no limit).
  void setIdleLimit(std::chrono::milliseconds limit) { idle_ = limit; }

  // One read of at most n bytes; 0 with ec = eof at the end of the stream.
  std::size_t readSome(void* buf, std::size_t n, boost::system::error_code& ec);
  bool writeAll(const void* buf, std::size_t n);
  bool writeAll(std::string_view s) { return writeAll(s.data(), s.size()); }
  // Writes several buffers with as few system calls as possible.
  bool writeParts(const std::string_view* parts, std::size_t count);
  // Sends length bytes of the file from offset straight from the kernel.
  bool sendFile(int fileFd, std::uint64_t offset, std::uint64_t length);
  // While corked, only full segments leave; uncorking sends what is left at once. A reply
  // that carries a file is corked, so the kernel's file pages go out in full segments
  // despite TCP_NODELAY.
  void setCork(bool on);
  void shutdownWrite();
  void shutdownBoth();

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
  int fd_;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds idle_{0};
};

// "host:port" of an address from accept(), IPv6 hosts in brackets; IPv4 clients of a
// dual-stack socket show as plain IPv4.
std::string peerAddressText(const void* sockaddr, unsigned length);

}  // namespace vq::http
