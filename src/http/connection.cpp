// One connection's life (class Connection below): read a head within its time limit, check its
// framing, hand the request to the handler with a reader for its body, write the reply, and go
// on while the connection is kept alive.
#include "http/server.h"

#include <algorithm>
#include <cstring>

#include <utility>  // Asio's headers need std::exchange declared first.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/unicode.h"
#include "http/body_reader.h"
#include "http/framing.h"
#include "http/http_date.h"
#include "http/socket.h"
#include "http/url.h"

namespace vq::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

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
  bool carriesFile =
      sendBody && std::any_of(resp.body.begin(), resp.body.end(), [](const BodyPart& p) { return p.file; });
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
  sock.endTls();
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

// One connection from its first byte to its close, as a loop over the steps of one request:
// wait for it, read its head, take the request from the head, call the handler, answer and go
// on or close. Each step returns false when the connection ends there (it has then written what
// the client is owed and closed as it should).
class Connection {
 public:
  Connection(const Handler& handler, const ServerConfig& config, ConnectionTable& table,
             const std::atomic<bool>& stopping, Socket& sock, const std::string& peer,
             std::optional<ConnectionTable::Id> slot, std::shared_ptr<const platform::TlsServerContext> tls)
      : handler_(handler),
        config_(config),
        table_(table),
        stopping_(stopping),
        sock_(sock),
        peer_(peer),
        slot_(slot),
        tls_(std::move(tls)),
        // On a new connection the head's time counts from the accept.
        firstDeadline_(Socket::Clock::now() + headTime()) {
    buf_.reserve(64 * 1024);
  }

  void serve() {
    while (!stopping_) {
      if (!awaitRequest()) return;
      RequestParser parser;
      if (!readHead(parser)) return;
      Request req;
      if (!takeRequest(parser, req)) return;
      ConnectionBody body(sock_, buf_, parser, expectsContinue(req), toFile_);
      req.body = &body;
      Response resp;
      if (!callHandler(req, resp, body)) return;
      if (!answer(req, resp, body, parser.keep_alive())) return;
    }
  }

 private:
  // The head's time, chosen when it starts: shorter while the server is crowded.
  std::chrono::milliseconds headTime() const {
    return table_.crowded() ? config_.crowdedHeadTimeout : config_.headTimeout;
  }

  bool enterPhase(ConnectionPhase phase) { return !slot_ || table_.setPhase(*slot_, phase); }

  // A connection that has sent nothing yet is silent: a new one until its head's deadline, a
  // kept-alive one without limit (its next head's time starts with its first byte). The wait is
  // the read itself, so the bytes that end it are already in the buffer. While silent, and
  // while inside a head, the connection may be closed to make room for a newcomer; once its
  // request is being served, it is not.
  bool awaitRequest() {
    if (buf_.size() == 0) {
      if (first_) {
        sock_.setDeadline(firstDeadline_);
        // The first byte tells TLS from plain HTTP without being taken; the handshake is made
        // by the read below, within the same deadline as a plain head, so a slow or silent
        // TLS client holds its place no longer than a plain one.
        if (tls_ && sock_.opensWithTls()) sock_.startTls(tls_);
      } else if (!enterPhase(ConnectionPhase::Silent)) {
        return false;
      }
      boost::system::error_code ec;
      auto space = buf_.prepare(16 * 1024);
      std::size_t got = sock_.readSome(space.data(), space.size(), ec);
      if (ec || got == 0) return false;
      buf_.commit(got);
    }
    if (!enterPhase(ConnectionPhase::Head)) return false;
    sock_.setDeadline(first_ ? firstDeadline_ : Socket::Clock::now() + headTime());
    first_ = false;
    return true;
  }

  // The request line and headers within the head's deadline; a head too large or malformed is
  // answered before the connection closes, one cut off or timed out is not.
  bool readHead(RequestParser& parser) {
    parser.header_limit(static_cast<std::uint32_t>(config_.maxHeadBytes));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    bhttp::read_header(sock_, buf_, parser, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        writeBareError(sock_, 431, "431 Request Header Fields Too Large");
        closeGracefully(sock_);
      } else if (ec != boost::asio::error::eof && ec != bhttp::error::end_of_stream &&
                 ec != boost::asio::error::timed_out && ec != bhttp::error::partial_message &&
                 ec.category() != boost::system::system_category()) {
        writeBareError(sock_, 400, "400 Bad Request");
        closeGracefully(sock_);
      }
      return false;
    }
    sock_.setDeadline(std::nullopt);
    return enterPhase(ConnectionPhase::Busy);
  }

  // The request as the handler sees it; a framing it cannot be served with, or a target that
  // is no path, is answered here and closes the connection.
  bool takeRequest(const RequestParser& parser, Request& req) {
    const auto& msg = parser.get();
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version();
    req.peer = peer_;
    req.encrypted = sock_.encrypted();
    for (const auto& f : msg) req.headers.add(f.name_string(), f.value());
    if (int refused = framingRefusal(req.headers, req.version)) {
      writeBareError(sock_, refused, std::to_string(refused) + " " + statusText(refused));
      closeGracefully(sock_);
      return false;
    }
    if (!parseTarget(req.target, req) || (req.path == "*" && req.method != "OPTIONS")) {
      writeBareError(sock_, 400, "400 Bad Request");
      closeGracefully(sock_);
      return false;
    }
    return true;
  }

  static bool expectsContinue(const Request& req) {
    auto expect = req.headers.get("Expect");
    return req.version == 11 && expect && unicode::equalsIgnoreAsciiCase(*expect, "100-continue");
  }

  // A handler that throws answers 500 for this request alone; false when the client is gone or
  // sent garbage, and there is nobody to answer.
  bool callHandler(Request& req, Response& resp, const ConnectionBody& body) {
    try {
      handler_(req, resp);
    } catch (const std::exception&) {
      if (body.broken()) return false;
      resp.status = 500;
      resp.body.clear();
      for (auto* h : {"Content-Type", "Content-Length", "Content-Disposition", "Content-Range", "Last-Modified",
                      "Cache-Control", "Content-Encoding", "ETag"}) {
        resp.headers.remove(h);
      }
      resp.headers.set("Content-Type", "text/plain; charset=utf-8");
      resp.write("Internal Server Error\n");
    }
    return true;
  }

  // Writes the reply, reads and drops a body the handler left unread when it is small enough
  // to keep the connection, and says whether the connection carries the next request.
  bool answer(const Request& req, const Response& resp, ConnectionBody& body, bool clientKeepsAlive) {
    bool keepAlive = clientKeepsAlive && !resp.close;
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
    if (!writeResponse(sock_, req, resp, keepAlive)) return false;
    if (drain) {
      if (!dropRestOfBody(body)) return false;
      if (!body.finished()) keepAlive = false;
    }
    if (!keepAlive) {
      closeGracefully(sock_);
      return false;
    }
    return true;
  }

  // Reads and drops up to the drain limit; false when the body breaks off.
  bool dropRestOfBody(ConnectionBody& body) {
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
      return false;
    }
    return true;
  }

  const Handler& handler_;
  const ServerConfig& config_;
  ConnectionTable& table_;
  const std::atomic<bool>& stopping_;
  Socket& sock_;
  const std::string& peer_;
  const std::optional<ConnectionTable::Id> slot_;
  const std::shared_ptr<const platform::TlsServerContext> tls_;
  const Socket::Clock::time_point firstDeadline_;
  beast::flat_buffer buf_;
  platform::SocketToFile toFile_;
  bool first_ = true;
};

}  // namespace

void Server::serveConnection(Socket& sock, const std::string& peer, std::optional<ConnectionTable::Id> slot) {
  Connection(handler_, config_, connections_, stopping_, sock, peer, slot, tls_ ? tls_() : nullptr).serve();
}

}  // namespace vq::http
