#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // Asio's headers need std::exchange declared first.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/http_date.h"
#include "http/socket.h"
#include "http/url.h"
#include "util/unicode.h"

namespace vq::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Parser = bhttp::request_parser<bhttp::buffer_body>;

namespace {

// A pipe kept for the life of a connection, through which body bytes go from the socket to a
// file without passing through user memory. It holds at most 256 KiB, like a copy buffer.
class SplicePipe {
 public:
  static constexpr std::size_t kCapacity = 256 * 1024;
  SplicePipe() = default;
  SplicePipe(const SplicePipe&) = delete;
  SplicePipe& operator=(const SplicePipe&) = delete;
  ~SplicePipe() { close(); }
  bool open() {
    if (readEnd >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    ::fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(kCapacity));
    return true;
  }
  // Also drops whatever the pipe still holds.
  void close() {
    if (readEnd >= 0) {
      ::close(readEnd);
      ::close(writeEnd);
    }
    readEnd = writeEnd = -1;
  }
  int readEnd = -1;
  int writeEnd = -1;
};

bool writeToFile(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The body of the request being served. Bodies with a declared length are read straight
// from the socket into the caller's buffer once the bytes the head parser over-read are
// used up, or moved from the socket into a file through the connection's pipe; chunked
// bodies go through Beast's parser.
class ConnectionBody final : public BodyReader {
 public:
  ConnectionBody(Socket& sock, beast::flat_buffer& buf, Parser& parser, bool expectContinue, SplicePipe& pipe)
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

  std::size_t read(char* out, std::size_t n) override {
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

  std::optional<std::uint64_t> remaining() const override {
    if (chunked_) return std::nullopt;
    return done_ ? 0 : remaining_;
  }

  void setIdleLimit(std::chrono::milliseconds limit) override { idle_ = limit; }

  BodyToFile readToFile(int fd, std::uint64_t n) override {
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
      if (!writeToFile(fd, static_cast<const char*>(buf_.data().data()), k)) return {0, Outcome::FileFailed};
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

  bool finished() const { return done_; }
  bool broken() const { return broken_; }
  bool continueOwed() const { return expectContinue_ && !continueSent_; }

 private:
  void sendContinue() {
    if (expectContinue_ && !continueSent_) {
      continueSent_ = true;
      if (!sock_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) throw BodyError("client went away");
    }
  }

  void consumed(std::uint64_t k) {
    remaining_ -= k;
    if (remaining_ == 0) done_ = true;
  }

  // Waits for the next body byte within the idle limit; without a limit the read itself waits.
  bool waitForBody() {
    if (idle_.count() <= 0) return true;
    for (;;) {
      pollfd p{sock_.fd(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(idle_.count()));
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  }

  std::size_t readPlain(char* out, std::size_t n) {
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

  std::size_t readChunked(char* out, std::size_t n) {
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

  Socket& sock_;
  beast::flat_buffer& buf_;
  Parser& parser_;
  SplicePipe& pipe_;
  bool expectContinue_;
  bool continueSent_ = false;
  bool chunked_ = false;
  bool done_ = false;
  bool broken_ = false;
  std::uint64_t remaining_ = 0;
  std::chrono::milliseconds idle_{0};
};

bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

bool writeResponse(Socket& sock, const Request& req, const Response& resp, bool keepAlive) {
  std::string head;
  head.reserve(512);
  head += "HTTP/1.1 ";
  head += std::to_string(resp.status);
  head += ' ';
  head += statusText(resp.status);
  head += "\r\n";
  bool hasLength = false, hasDate = false;
  for (const auto& h : resp.headers.entries()) {
    if (unicode::equalsIgnoreAsciiCase(h.name, "Content-Length")) {
      if (!bodyAllowed(resp.status)) continue;
      hasLength = true;
    }
    if (unicode::equalsIgnoreAsciiCase(h.name, "Connection")) continue;
    if (unicode::equalsIgnoreAsciiCase(h.name, "Date")) hasDate = true;
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  if (!hasDate) {
    head += "Date: ";
    head += formatHttpDate(std::chrono::system_clock::now());
    head += "\r\n";
  }
  if (bodyAllowed(resp.status) && !hasLength) {
    head += "Content-Length: ";
    head += std::to_string(resp.bodySize());
    head += "\r\n";
  }
  if (!keepAlive) {
    head += "Connection: close\r\n";
  } else if (req.version == 10) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";

  bool sendBody = bodyAllowed(resp.status) && req.method != "HEAD";
  bool carriesFile = sendBody && std::any_of(resp.body.begin(), resp.body.end(), [](const BodyPart& p) { return p.file; });
  if (carriesFile) sock.setCork(true);
  bool ok = true;
  std::vector<std::string_view> pending{head};
  for (const auto& part : resp.body) {
    if (!sendBody || !ok) break;
    if (!part.file) {
      pending.push_back(part.data);
      continue;
    }
    ok = sock.writeParts(pending.data(), pending.size()) && sock.sendFile(part.file->fd, part.offset, part.length);
    pending.clear();
  }
  ok = ok && (pending.empty() || sock.writeParts(pending.data(), pending.size()));
  if (carriesFile) sock.setCork(false);
  return ok;
}

void writeBareError(Socket& sock, int status, std::string_view text) {
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
  sock.writeAll(msg);
}

// Reads and drops what the client still sends, for a short while, so that closing the
// socket does not reset the connection before the client has read our reply.
void closeGracefully(Socket& sock) {
  sock.shutdownWrite();
  sock.setDeadline(Socket::Clock::now() + std::chrono::seconds(3));
  sock.setIdleLimit(std::chrono::milliseconds(1000));
  char scratch[16 * 1024];
  boost::system::error_code ec;
  while (!ec) sock.readSome(scratch, sizeof scratch, ec);
}

// Splits the request target into path and query and decodes the path.
bool parseTarget(std::string_view target, Request& req) {
  std::string_view rest = target;
  if (rest == "*") {
    req.path = "*";
    return true;
  }
  if (rest.substr(0, 7) == "http://" || rest.substr(0, 8) == "https://") {
    auto scheme = rest.find("://");
    auto slash = rest.find('/', scheme + 3);
    auto q = rest.find('?', scheme + 3);
    if (slash == std::string_view::npos || (q != std::string_view::npos && q < slash)) {
      rest = q == std::string_view::npos ? std::string_view("/") : rest.substr(q);
      if (rest.front() == '?') {
        req.rawQuery = std::string(rest.substr(1));
        req.path = "/";
        return true;
      }
    } else {
      rest = rest.substr(slash);
    }
  }
  if (rest.empty() || rest.front() != '/') return false;
  auto q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  if (q != std::string_view::npos) req.rawQuery = std::string(rest.substr(q + 1));
  auto decoded = decodePath(rawPath);
  if (!decoded) return false;
  req.path = std::move(*decoded);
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

Server::Server(Handler handler, ServerConfig config) : handler_(std::move(handler)), config_(config) {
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
    {
      std::lock_guard lock(mu_);
      open_.insert(fd);
      ++threads_;
    }
    try {
      std::thread([this, fd, peer = std::move(peer)]() mutable { runConnection(fd, std::move(peer)); }).detach();
    } catch (const std::exception&) {
      std::lock_guard lock(mu_);
      open_.erase(fd);
      --threads_;
      ::close(fd);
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
  std::unique_lock lock(mu_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  cv_.wait(lock, [this] { return threads_ == 0; });
}

void Server::serveAccepted(int fd, const std::string& peer) {
  Socket sock(fd);
  serveConnection(sock, peer);
}

void Server::runConnection(int fd, std::string peer) {
  {
    Socket sock(fd);
    serveConnection(sock, peer);
    // Forget the descriptor before the socket closes it, so stop() never touches a number
    // that a newer connection already reuses.
    std::lock_guard lock(mu_);
    open_.erase(fd);
  }
  std::lock_guard lock(mu_);
  --threads_;
  cv_.notify_all();
}

void Server::serveConnection(Socket& sock, const std::string& peer) {
  {
    auto accepted = Socket::Clock::now();
    beast::flat_buffer buf;
    buf.reserve(64 * 1024);
    SplicePipe pipe;
    bool first = true;
    while (!stopping_) {
      // An idle kept-alive connection waits without limit; the head's time starts with its first
      // byte. The wait is the read itself (no deadline is set here), so the bytes that end it are
      // already in the buffer.
      if (!first && buf.size() == 0) {
        boost::system::error_code ec;
        auto space = buf.prepare(16 * 1024);
        std::size_t got = sock.readSome(space.data(), space.size(), ec);
        if (ec || got == 0) break;
        buf.commit(got);
      }
      sock.setDeadline((first ? accepted : Socket::Clock::now()) + config_.headTimeout);
      first = false;

      Parser parser;
      parser.header_limit(static_cast<std::uint32_t>(config_.maxHeadBytes));
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      boost::system::error_code ec;
      bhttp::read_header(sock, buf, parser, ec);
      if (ec) {
        if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
          writeBareError(sock, 431, "431 Request Header Fields Too Large");
          closeGracefully(sock);
        } else if (ec != boost::asio::error::eof && ec != bhttp::error::end_of_stream &&
                   ec != boost::asio::error::timed_out && ec != bhttp::error::partial_message &&
                   ec.category() != boost::system::system_category()) {
          writeBareError(sock, 400, "400 Bad Request");
          closeGracefully(sock);
        }
        break;
      }
      sock.setDeadline(std::nullopt);

      auto& msg = parser.get();
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      req.version = msg.version();
      req.peer = peer;
      for (const auto& f : msg) req.headers.add(f.name_string(), f.value());
      if (!parseTarget(req.target, req) || (req.path == "*" && req.method != "OPTIONS")) {
        writeBareError(sock, 400, "400 Bad Request");
        closeGracefully(sock);
        break;
      }
      auto expect = req.headers.get("Expect");
      bool expectContinue = req.version == 11 && expect && unicode::equalsIgnoreAsciiCase(*expect, "100-continue");
      ConnectionBody body(sock, buf, parser, expectContinue, pipe);
      req.body = &body;

      Response resp;
      try {
        handler_(req, resp);
      } catch (const std::exception&) {
        if (body.broken()) break;  // the client is gone or sent garbage; nobody to answer
        resp.status = 500;
        resp.body.clear();
        for (auto* h : {"Content-Type", "Content-Length", "Content-Disposition", "Content-Range",
                        "Last-Modified", "Cache-Control"}) {
          resp.headers.remove(h);
        }
        resp.headers.set("Content-Type", "text/plain; charset=utf-8");
        resp.write("Internal Server Error\n");
      }

      bool keepAlive = parser.keep_alive() && !resp.close;
      bool drain = false;
      if (!body.finished()) {
        if (body.broken() || body.continueOwed()) {
          // A client that waits for "100 Continue" may not send the body at all.
          keepAlive = false;
        } else if (auto left = body.remaining(); left && *left > config_.drainLimit) {
          keepAlive = false;
        } else {
          drain = true;
        }
      }
      if (!writeResponse(sock, req, resp, keepAlive)) break;
      if (drain) {
        std::uint64_t dropped = 0;
        std::vector<char> scratch(64 * 1024);
        try {
          body.setIdleLimit(std::chrono::seconds(60));
          while (dropped <= config_.drainLimit) {
            std::size_t n = body.read(scratch.data(), scratch.size());
            if (n == 0) break;
            dropped += n;
          }
        } catch (const BodyError&) {
          break;
        }
        if (!body.finished()) keepAlive = false;
      }
      if (!keepAlive) {
        closeGracefully(sock);
        break;
      }
    }
  }
}

}  // namespace vq::http
