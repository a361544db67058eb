#include "http/server.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/front.h"
#include "http/socket.h"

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
void refuseBusy(int fd) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 1\r\n"
      "Connection: close\r\nContent-Length: 24\r\n\r\n503 Service Unavailable\n";
  (void)::send(fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Drops what the client has already sent: closing over unread bytes would reset the
  // connection, and the client could lose the reply.
  char scratch[512];
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Runs body on a detached thread with a stack of stackBytes (0: the system's default).
bool startDetached(std::size_t stackBytes, std::function<void()> body) {
  auto task = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackBytes > 0) ::pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  int rc = ::pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
        (*run)();
        return nullptr;
      },
      task.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  task.release();  // the thread owns it now
  return true;
}

}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Listener> listenTCP(int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  auto finish = [&](int fd) -> std::optional<Listener> {
    if (::listen(fd, SOMAXCONN) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    int bound = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return Listener(fd, bound);
  };
  int one = 1, zero = 0;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) == 0) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return finish(fd);
      int err = errno;
      ::close(fd);
      if (err != EADDRNOTAVAIL && err != EAFNOSUPPORT) return std::nullopt;
    } else {
      ::close(fd);
    }
  }
  // No IPv6 here: an IPv4 socket on 0.0.0.0.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return finish(fd);
}

Server::Server(Handler handler, ServerConfig config)
    : handler_(std::move(handler)),
      config_(config),
      connections_(config.maxConnectionsPerAddress, config.maxConnections) {
  std::signal(SIGPIPE, SIG_IGN);
}

Server::~Server() { stop(); }

std::string Server::serve(Listener& listener) {
  int backoffMs = 0;
  while (!stopping_) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (stopping_) return "";
      if (err == EINTR || err == ECONNABORTED || err == EMFILE || err == ENFILE || err == ENOBUFS ||
          err == ENOMEM || err == EPROTO || err == EPERM || err == ETIMEDOUT) {
        backoffMs = backoffMs ? std::min(backoffMs * 2, 1000) : 5;
        if (err != EINTR && err != ECONNABORTED) ::usleep(static_cast<useconds_t>(backoffMs) * 1000);
        continue;
      }
      return std::strerror(err);
    }
    backoffMs = 0;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string peer = peerAddressText(&ss, len);
    auto id = connections_.admit(fd, remoteHost(peer));
    if (!id) {
      refuseBusy(fd);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      ++threads_;
    }
    bool started = false;
    try {
      started = startDetached(kConnectionStackBytes, [this, fd, id, peer = std::move(peer)]() mutable {
        runConnection(fd, std::move(peer), *id);
      });
    } catch (const std::exception&) {
    }
    if (!started) {
      connections_.leave(*id);
      {
        std::lock_guard lock(mu_);
        --threads_;
      }
      refuseBusy(fd);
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
  if (owned_) ::shutdown(owned_->fd(), SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  connections_.shutdownAll();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return threads_ == 0; });
}

void Server::serveAccepted(int fd, const std::string& peer) {
  Socket sock(fd);
  serveConnection(sock, peer, std::nullopt);
}

void Server::runConnection(int fd, std::string peer, ConnectionTable::Id id) {
  {
    Socket sock(fd);
    serveConnection(sock, peer, id);
    // Forget the descriptor before the socket closes it, so neither stop() nor a newcomer's
    // search for room ever touches a number that a newer connection already reuses.
    connections_.leave(id);
  }
  std::lock_guard lock(mu_);
  --threads_;
  cv_.notify_all();
}

}  // namespace vq::http
