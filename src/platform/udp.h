#pragma once
// A UDP socket over IPv4 bound to 0.0.0.0, with broadcast permission, for the announces.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace vq::platform {

using IPv4 = std::array<std::uint8_t, 4>;

class UdpSocket {
 public:
  // Binds 0.0.0.0 at port (0: the system picks one). On failure gives nullopt and sets error
  // to a text such as "listen udp4 0.0.0.0:8766: bind: address already in use".
  static std::optional<UdpSocket> open(std::int64_t port, std::string& error);

  int port() const { return s_.localPort(); }
  NativeSocket native() const { return s_.native(); }
  // One datagram to ip:port; false when it could not be sent.
  bool sendTo(const IPv4& ip, std::int64_t port, std::string_view payload) const;

  enum class Received { Datagram, Stopped, Failed };
  struct Datagram {
    std::size_t size = 0;
    bool truncated = false;  // longer than the buffer; only its start was stored
    IPv4 from{};
  };
  // Waits for one datagram, or until wake fires (nullptr: nothing else ends the wait).
  Received receive(char* buf, std::size_t n, Datagram& out, const Wakeup* wake) const;

 private:
  enum class Take { Datagram, Again, Failed };
  explicit UdpSocket(Socket s) : s_(std::move(s)) {}
  // A socket on 0.0.0.0 at port that may broadcast; on failure nullopt and the failed step
  // with its error ("bind: address already in use").
  static std::optional<Socket> bindBroadcast(int port, std::string& failure);
  // Takes the datagram that waits; Again when none is there after all.
  Take takeOne(char* buf, std::size_t n, Datagram& out) const;
  Socket s_;
};

}  // namespace vq::platform
