#pragma once
// The HTTP server: a listening socket, an accept loop, and one thread per connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/thread_annotations.h"
#include "http/connection_limits.h"
#include "http/message.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace vq::http {

class Socket;

struct ServerConfig {
  // The request line and headers must arrive within this time: from the accept on a new
  // connection, from the first byte of the next request on a kept-alive one.
  std::chrono::milliseconds headTimeout{15000};
  // The same time while at least half of the connection places are taken, as servers under
  // slow-request attacks do: a head on a LAN arrives in one round trip (milliseconds; a phone on
  // weak Wi-Fi within a second), so 2 s cuts only heads that are being held back, and a place
  // held that way frees seven times sooner.
  std::chrono::milliseconds crowdedHeadTimeout{2000};
  // A reply that moves no byte for this long is given up and its connection closed (a write
  // deadline that each byte sent moves on, so a slow download that moves is never cut). A
  // browser takes a download's bytes as they come and a phone on weak Wi-Fi moves some every
  // few seconds; one that takes none for 30 s has stopped reading, and the thread, the place
  // and the open file it holds serve somebody else. Servers on the internet wait 60 s; a LAN
  // needs less.
  std::chrono::milliseconds replyStallTimeout{30000};
  // A connection being served that has waited this long on its peer with no byte moved may
  // make room for a newcomer when places run out (see connection_limits.h).
  std::chrono::milliseconds stalledAfter{kStalledAfter};
  // Largest request head; a larger one is answered 431 and the connection closed.
  std::size_t maxHeadBytes = 64 * 1024;
  // A body the handler left unread is read and dropped up to this many bytes so the
  // connection can carry the next request; beyond it the connection is closed after the reply.
  std::uint64_t drainLimit = 16 * 1024 * 1024;
  // Connections one peer address, and all addresses together, may hold, and the places kept
  // back for this PC and for addresses holding few (see connection_limits.h).
  std::size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
  std::size_t maxConnections = kMaxConnections;
  std::size_t loopbackRoom = kLoopbackRoom;
  std::size_t newcomerRoom = kNewcomerRoom;
  std::size_t fewConnections = kFewConnections;
};

class Listener {
 public:
  explicit Listener(platform::Socket s) : s_(std::move(s)), port_(s_.localPort()) {}
  int port() const { return port_; }
  platform::Socket& socket() { return s_; }

 private:
  platform::Socket s_;
  int port_;
};

// Opens a TCP listening socket on every interface at port (0: the system picks one).
// Where the system allows it one socket serves IPv4 and IPv6 clients.
std::optional<Listener> listenTCP(int port);

class Server {
 public:
  Server(Handler handler, ServerConfig config = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // What a new connection that opens with a TLS handshake is served with; none (or a source
  // that gives none) serves every connection plain, as HTTP, so a TLS hello is answered 400.
  // Asked once per connection, before its first byte is read. Set before serving.
  using TlsSource = std::function<std::shared_ptr<const platform::TlsServerContext>()>;
  void setTls(TlsSource source) { tls_ = std::move(source); }

  // Accepts connections until stop(); returns the error text when accepting fails for good.
  std::string serve(Listener& listener);

  // Serves on a thread of its own (tests).
  void start(Listener listener);
  // Stops accepting, cuts every open connection and waits for their threads to end.
  void stop();
  // Connections that have sent nothing since they were opened or last answered (the ones a
  // newcomer displaces first).
  std::size_t idleConnections() const { return connections_.silentCount(); }
  // Connections holding a place.
  std::size_t openConnections() const { return connections_.size(); }

  // Serves one connection that was accepted elsewhere on the calling thread until it ends, then
  // closes it (fuzzing and tests feed bytes through a socket pair this way).
  void serveAccepted(platform::NativeSocket s, const std::string& peer);

  const ServerConfig& config() const { return config_; }

 private:
  void runConnection(platform::Socket s, std::string peer, ConnectionTable::Id id);
  // slot: the connection's place in the table; none for a connection accepted elsewhere.
  void serveConnection(Socket& sock, const std::string& peer, std::optional<ConnectionTable::Id> slot);

  Handler handler_;
  ServerConfig config_;
  TlsSource tls_;
  std::atomic<bool> stopping_{false};
  std::optional<Listener> owned_;
  std::thread acceptThread_;
  Mutex mu_;
  std::condition_variable cv_;
  ConnectionTable connections_;
  std::size_t threads_ GUARDED_BY(mu_) = 0;  // connection threads still running, also those closed for room
};

}  // namespace vq::http
