/*
 * Speaks HTTP/1.1 over one blocking connection. Received bytes collect in buf_: fill appends to
 * it, while readLine, readResponse and readUntil take from its front, so bytes beyond one reply
 * are kept for the next read. Requests and replies report trouble by throwing std::runtime_error,
 * whereas readUntil and waitClosed tell it through their result.
 */
#include "support/http_client.h"

#include <stdexcept>

namespace vq::test {

namespace {
// A test server that says nothing for this long has hung; the test fails instead of waiting on.
constexpr std::chrono::milliseconds kReplyWait{30000};

// Header names compare without regard to letter case. The casts matter because tolower is
// undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> ClientResponse::header(const std::string& name) const {
  // With repeated headers the first one wins; headerCount tells whether there were more.
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t ClientResponse::headerCount(const std::string& name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers) n += sameName(k, name);
  return n;
}

HttpClient::HttpClient(int port, const std::string& host, const std::string& from) {
  auto s = platform::connectTCP(host, port, from);
  if (!s) {
    throw std::runtime_error("connect to " + host + ":" + std::to_string(port) + (from.empty() ? "" : " from " + from) +
                             " failed: " + platform::socketErrorText(platform::lastSocketError()));
  }
  socket_ = std::move(*s);
  // Sends small writes at once instead of letting the system hold them back to combine them.
  socket_.setNoDelay();
}

void HttpClient::sendRaw(const std::string& bytes) {
  if (!socket_.sendAll(bytes)) throw std::runtime_error("send failed");
}

// Waits for data and appends up to 64 KiB to buf_. It gives 0 both when the server closed and when
// receiving failed, so callers treat 0 as the end of the stream; silence throws instead.
std::size_t HttpClient::fill() {
  char tmp[65536];
  if (platform::waitReadable(socket_.native(), kReplyWait) == platform::Readiness::TimedOut) {
    throw std::runtime_error("no reply within 30 s");
  }
  auto r = socket_.receive(tmp, sizeof tmp);
  if (r.status != platform::IoStatus::Ok || r.bytes == 0) return 0;
  buf_.append(tmp, r.bytes);
  return r.bytes;
}

std::string HttpClient::readLine() {
  for (;;) {
    // Searches the whole buffer each time, because \r and \n may arrive in separate reads.
    auto pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (fill() == 0) throw std::runtime_error("connection closed in the reply head");
  }
}

ClientResponse HttpClient::readResponse(bool expectBody) {
  ClientResponse r;
  for (;;) {
    std::string status = readLine();
    // "HTTP/1.1 200" is 12 characters long, with the code in the three from offset 9.
    if (status.size() < 12) throw std::runtime_error("bad status line: " + status);
    r.status = std::stoi(status.substr(9, 3));
    r.headers.clear();
    for (;;) {
      std::string line = readLine();
      if (line.empty()) break;
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    // A 100 reply is an interim head without a body; the real head follows, and the headers were
    // cleared so the two don't mix.
    if (r.status != 100) break;
  }
  // These replies carry no body even if they name a length, so waiting for one would hang until
  // the time limit.
  if (!expectBody || r.status == 204 || r.status == 304) return r;
  if (auto cl = r.header("Content-Length")) {
    std::size_t n = std::stoull(*cl);
    while (buf_.size() < n) {
      if (fill() == 0) throw std::runtime_error("connection closed in the reply body");
    }
    r.body = buf_.substr(0, n);
    buf_.erase(0, n);
  } else {
    // Without a Content-Length the body runs until the server closes the connection.
    while (fill() > 0) {
    }
    r.body = std::move(buf_);
    buf_.clear();
  }
  return r;
}

ClientResponse HttpClient::request(const std::string& method, const std::string& target, const std::string& body,
                                   const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool hasHost = false;
  for (const auto& [k, v] : headers) hasHost = hasHost || sameName(k, "Host");
  // A Host given by the caller replaces the default line, so the request doesn't carry both.
  if (hasHost) req = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // An empty POST still says Content-Length: 0; a GET without a body sends no length.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  sendRaw(req);
  return readResponse(method != "HEAD");
}

std::string HttpClient::readUntil(const std::string& marker, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto pos = buf_.find(marker);
    if (pos != std::string::npos) {
      std::string out = buf_.substr(0, pos + marker.size());
      buf_.erase(0, pos + marker.size());
      return out;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    // When time runs out, or the connection ends below, the bytes so far are returned but also
    // stay in buf_. The caller has to look for the marker in the result to know whether it came.
    if (left <= 0) return buf_;
    if (platform::waitReadable(socket_.native(), std::chrono::milliseconds(left)) != platform::Readiness::Readable)
      continue;
    char tmp[4096];
    auto r = socket_.receive(tmp, sizeof tmp);
    if (r.status != platform::IoStatus::Ok || r.bytes == 0) return buf_;
    buf_.append(tmp, r.bytes);
  }
}

bool HttpClient::waitClosed(std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  char tmp[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (platform::waitReadable(socket_.native(), std::chrono::milliseconds(left)) != platform::Readiness::Readable)
      continue;
    auto r = socket_.receive(tmp, sizeof tmp);
    // A receive error counts as closed, just like an orderly end. Other data is dropped and the
    // wait goes on until the deadline.
    if (r.status != platform::IoStatus::Ok || r.bytes == 0) return true;
  }
}

}  // namespace vq::test
