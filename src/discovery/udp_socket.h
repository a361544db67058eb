#pragma once
// A UDP socket over IPv4 bound to 0.0.0.0, with broadcast permission, for the announces.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

using IPv4 = std::array<std::uint8_t, 4>;

class UdpSocket {
 public:
  // Binds 0.0.0.0 at port (0: the system picks one). On failure gives nullopt and sets error
  // to a text such as "listen udp4 0.0.0.0:8766: bind: address already in use".
  static std::optional<UdpSocket> open(std::int64_t port, std::string& error);

  UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UdpSocket& operator=(UdpSocket&&) = delete;
  ~UdpSocket();

  int port() const;
  // One datagram to ip:port; false when it could not be sent.
  bool sendTo(const IPv4& ip, std::int64_t port, std::string_view payload) const;

  enum class Received { Datagram, Stopped, Failed };
  struct Datagram {
    std::size_t size = 0;
    bool truncated = false;  // longer than the buffer; only its start was stored
    IPv4 from{};
  };
  // Waits for one datagram, or until wakeFd becomes readable (-1: no such descriptor).
  Received receive(char* buf, std::size_t n, Datagram& out, int wakeFd) const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vq
