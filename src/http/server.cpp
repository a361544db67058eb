#include "http/server.h"

#include <algorithm>
#include <memory>

#include "http/front.h"
#include "http/socket.h"
#include "platform/thread.h"

namespace vq::http {

namespace {

// Stack of each connection thread. bench/load's probe measured at most 25 KiB on the heaviest
// paths of a Release build (chunk uploads through the copy buffer and the splice pipe, downloads
// with sendfile, JSON routes, a 64 KiB head, the 400/431 replies, a 1 MiB body nested 256 Ki
// deep, an exception unwinding a cut-short body), glibc's thread block and TLS included: 128 KiB
// leaves five times that for paths and libraries it did not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQ_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VQ_SANITIZED_BUILD 1
#endif
#endif
#ifdef VQ_SANITIZED_BUILD
// Sanitizers put redzones around every local and keep their own frames: the system's default.
inline constexpr std::size_t kConnectionStackBytes = 0;
#else
inline constexpr std::size_t kConnectionStackBytes = 128 * 1024;
#endif

// Past a connection bound: a short reply that never makes the accept loop wait (a new
// connection's send buffer takes it whole), then the socket is closed at once.
void refuseBusy(platform::Socket s) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 1\r\n"
      "Connection: close\r\nContent-Length: 24\r\n\r\n503 Service Unavailable\n";
  s.sendNow(kBusy);
  // Drops what the client has already sent: closing over unread bytes would reset the
  // connection, and the client could lose the reply.
  char scratch[512];
  for (int i = 0; i < 16 && s.receiveNow(scratch, sizeof scratch).status == platform::IoStatus::Ok; ++i) {
  }
  s.shutdownWrite();
}

// Pauses of the accept loop while the system is out of descriptors or memory: from the first,
// doubled on each failure in a row, up to the last.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

}  // namespace

std::optional<Listener> listenTCP(int port) {
  auto s = platform::listenTCP(port);
  if (!s) return std::nullopt;
  return Listener(std::move(*s));
}

Server::Server(Handler handler, ServerConfig config)
    : handler_(std::move(handler)),
      config_(config),
      connections_(ConnectionBounds{config.maxConnectionsPerAddress, config.maxConnections, config.loopbackRoom,
                                    config.newcomerRoom, config.fewConnections, config.stalledAfter}) {
  platform::prepareSockets();
}

Server::~Server() { stop(); }

std::string Server::serve(Listener& listener) {
  std::chrono::milliseconds pause{0};
  while (!stopping_) {
    platform::Accepted a = platform::accept(listener.socket());
    if (a.kind != platform::Accepted::Kind::Connection) {
      if (stopping_) return "";
      if (a.kind == platform::Accepted::Kind::Failed) return a.error;
      if (a.kind == platform::Accepted::Kind::Pause) {
        pause = pause.count() ? std::min(pause * 2, kLongestAcceptPause) : kFirstAcceptPause;
        std::this_thread::sleep_for(pause);
      }
      continue;
    }
    pause = std::chrono::milliseconds(0);
    a.socket.setNoDelay();
    // The socket and what its thread tells of its waits on the peer, in one box: the thread's
    // task must be copyable, and the table reads the waits until the connection leaves it.
    struct Box {
      platform::Socket socket;
      platform::PeerWait wait;
    };
    auto box = std::make_shared<Box>();
    box->socket = std::move(a.socket);
    box->socket.watch(config_.replyStallTimeout, &box->wait);
    const std::string host = remoteHost(a.peer);
    auto id = connections_.admit(box->socket.native(), host, isLoopbackAddress(host), &box->wait);
    if (!id) {
      refuseBusy(std::move(box->socket));
      continue;
    }
    {
      LockGuard lock(mu_);
      ++threads_;
    }
    bool started = false;
    try {
      started =
          platform::startDetachedThread(kConnectionStackBytes, [this, box, id, peer = std::move(a.peer)]() mutable {
            runConnection(std::move(box->socket), std::move(peer), *id);
          });
    } catch (const std::exception&) {
    }
    if (!started) {
      connections_.leave(*id);
      {
        LockGuard lock(mu_);
        --threads_;
      }
      refuseBusy(std::move(box->socket));
    }
  }
  return "";
}

void Server::start(Listener listener) {
  owned_.emplace(std::move(listener));
  acceptThread_ = std::thread([this] { serve(*owned_); });
}

void Server::stop() {
  stopping_ = true;
  if (owned_) owned_->socket().interruptAccept();
  if (acceptThread_.joinable()) acceptThread_.join();
  connections_.shutdownAll();
  UniqueLock lock(mu_);
  // The wait holds mu_ whenever it looks at threads_; the analysis cannot see into the lambda.
  cv_.wait(lock.native(), [this]() NO_THREAD_SAFETY_ANALYSIS { return threads_ == 0; });
}

void Server::serveAccepted(platform::NativeSocket s, const std::string& peer) {
  platform::Socket accepted(s);
  accepted.watch(config_.replyStallTimeout, nullptr);
  Socket sock{std::move(accepted)};
  serveConnection(sock, peer, std::nullopt);
}

void Server::runConnection(platform::Socket s, std::string peer, ConnectionTable::Id id) {
  {
    Socket sock(std::move(s));
    serveConnection(sock, peer, id);
    // Forget the socket before it closes, so neither stop() nor a newcomer's search for room
    // ever touches a number that a newer connection already reuses.
    connections_.leave(id);
  }
  LockGuard lock(mu_);
  --threads_;
  cv_.notify_all();
}

}  // namespace vq::http
