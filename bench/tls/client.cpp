// Load generator for the TLS benchmark: the same requests plain or over TLS, one keep-alive
// connection per stream, each line "<bytes> <seconds>".
//   client upload   PORT STREAMS TLS TAG   the upload protocol: start, 256 chunks of 4 MiB at
//                                          explicit offsets, finish (1 GiB per stream)
//   client download PORT STREAMS TLS       GET /offer/0 (the offered file) whole, per stream
//   client connect  PORT COUNT TLS         COUNT new connections one after another, each with one
//                                          GET /api/info; prints "<count> <seconds>"
// TLS is 0 or 1; over TLS the server's certificate is not checked (the benchmark measures the
// transport; the tests check certificates).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// 4u << 20 is 4,194,304 bytes, so kChunks of them make 1,073,741,824 bytes, the size an upload
// announces at its start.
constexpr std::size_t kChunk = 4u << 20;
constexpr int kChunks = 256;

// Ends the whole process from whichever thread calls it, so one failed stream stops the run before
// a result line is printed.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "client: %s\n", what.c_str());
  std::exit(1);
}

// One connection, plain or TLS, with just enough HTTP for these requests.
class Conn {
 public:
  // A null ctx leaves ssl_ null, and that alone makes send and recv use the bare socket.
  Conn(int port, SSL_CTX* ctx) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Nagle's algorithm is turned off because a request's head and body go out in separate writes,
    // and the body's last short segment should not wait for an acknowledgement.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
    if (ctx) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd_);
      if (SSL_connect(ssl_) != 1) die("TLS handshake");
    }
  }
  ~Conn() {
    // SSL_set_fd does not hand over ownership of the socket, so it is closed separately, after the
    // SSL object that uses it is gone.
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }
  void send(const char* p, std::size_t n) {
    while (n > 0) {
      long w;
      if (ssl_) {
        std::size_t k = 0;
        // The result is put in the form ::send gives, a count or -1, so the check and the advance
        // below serve both transports.
        w = SSL_write_ex(ssl_, p, n, &k) == 1 ? static_cast<long>(k) : -1;
      } else {
        // With MSG_NOSIGNAL a connection closed by the server comes back as an error that reaches
        // die, instead of a SIGPIPE that ends the process silently.
        w = ::send(fd_, p, n, MSG_NOSIGNAL);
      }
      if (w <= 0) die("send");
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  // Returns 0 for an orderly end and for an error alike; both callers take it as a reply cut
  // short.
  std::size_t recv(char* p, std::size_t n) {
    if (ssl_) {
      std::size_t k = 0;
      return SSL_read_ex(ssl_, p, n, &k) == 1 ? k : 0;
    }
    long r = ::recv(fd_, p, n, 0);
    return r > 0 ? static_cast<std::size_t>(r) : 0;
  }
  // One reply with a Content-Length body; the body is kept when keep is set, else counted.
  std::pair<int, std::string> reply(bool keep, std::uint64_t* bodyBytes = nullptr) {
    while (buf_.find("\r\n\r\n") == std::string::npos) fill();
    auto end = buf_.find("\r\n\r\n");
    std::string head = buf_.substr(0, end);
    // What stays in buf_ after the blank line is the start of the body, read along with the
    // headers.
    buf_.erase(0, end + 4);
    // Skips the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
    int status = std::atoi(head.c_str() + 9);
    std::uint64_t length = 0;
    // Each line end found leads to the header after it, which passes over the status line. Without
    // a Content-Length the length stays 0 and the body is empty.
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
        length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
    }
    std::string body;
    std::uint64_t got = 0;
    std::vector<char> big(keep ? 0 : 256 * 1024);
    while (got < length) {
      // Buffered bytes are used up before the socket is read again. With 130 buffered and 100
      // still due, 100 are taken and 30 stay for the next reply.
      if (!buf_.empty()) {
        std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), length - got));
        if (keep) body.append(buf_, 0, k);
        buf_.erase(0, k);
        got += k;
        continue;
      }
      if (keep) {
        fill();
        continue;
      }
      // Here buf_ is empty, so counted bytes skip it and overwrite big each time. Asking for no
      // more than is still due keeps the read out of a following reply.
      std::size_t k = recv(big.data(), static_cast<std::size_t>(std::min<std::uint64_t>(big.size(), length - got)));
      if (k == 0) die("reply body cut short");
      got += k;
    }
    if (bodyBytes) *bodyBytes = got;
    return {status, body};
  }

 private:
  void fill() {
    char tmp[65536];
    std::size_t k = recv(tmp, sizeof tmp);
    if (k == 0) die("reply cut short");
    buf_.append(tmp, k);
  }
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

// Matches only the compact form, with no space around the colon. In {"id":"ab"} the match is at 1,
// the 2 + 4 characters of "id":" lead to 7, and the quote at 9 ends the value ab. A missing key
// gives an empty string.
std::string field(const std::string& body, const std::string& key) {
  auto at = body.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  return body.substr(at, body.find('"', at) - at);
}

// Works in lockstep: each reply is read before the next request goes out. data must hold exactly
// kChunk bytes, the length each chunk's head declares.
void upload(int port, SSL_CTX* ctx, const std::string& name, const std::vector<char>& data) {
  Conn c(port, ctx);
  const long long size = static_cast<long long>(kChunk) * kChunks;
  std::string start = "{\"relPath\":\"" + name + "\",\"size\":" + std::to_string(size) + ",\"senderId\":\"bench\"}";
  std::string head =
      "POST /api/upload/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(start.size()) + "\r\n\r\n" + start;
  c.send(head.data(), head.size());
  auto [status, body] = c.reply(true);
  std::string id = field(body, "id");
  if (status != 200 || field(body, "status") != "approved") die("start refused: " + body);
  for (int i = 0; i < kChunks; ++i) {
    // The offset is counted in bytes from the start of the file: chunk 3 goes to 12582912.
    head = "POST /api/upload/chunk?id=" + id + "&offset=" + std::to_string(static_cast<long long>(i) * kChunk) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(kChunk) + "\r\n\r\n";
    c.send(head.data(), head.size());
    c.send(data.data(), data.size());
    auto r = c.reply(true);
    // A 200 reply that mentions resync also counts as a refusal, since this client sends each
    // chunk only once.
    if (r.first != 200 || r.second.find("resync") != std::string::npos) die("chunk refused: " + r.second);
  }
  head = "POST /api/upload/finish?id=" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  c.send(head.data(), head.size());
  if (c.reply(true).first != 200) die("finish refused");
}

std::uint64_t download(int port, SSL_CTX* ctx) {
  Conn c(port, ctx);
  const std::string head = "GET /offer/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  c.send(head.data(), head.size());
  std::uint64_t got = 0;
  if (c.reply(false, &got).first != 200) die("download refused");
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: client upload|download|connect PORT N TLS [TAG]");
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const int n = std::atoi(argv[3]);
  SSL_CTX* ctx = nullptr;
  if (std::atoi(argv[4])) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Every connection a full handshake, as a new browser's first: no session is kept.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  }
  const std::string tag = argc > 5 ? argv[5] : "";
  std::vector<char> data(kChunk);
  // The values run 3, 10, 17 and on modulo 256; as 7 is odd, every 256 bytes hold each byte value
  // once.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  // The context and the body are ready by now, so the time covers connecting, handshakes, requests
  // and, for streams, starting the threads.
  auto t0 = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  if (mode == "connect") {
    for (int i = 0; i < n; ++i) {
      // Declared inside the loop so that each connection is closed before the next one opens.
      Conn c(port, ctx);
      const std::string head = "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      c.send(head.data(), head.size());
      if (c.reply(true).first != 200) die("info refused");
    }
    bytes = static_cast<std::uint64_t>(n);
  } else {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own slot without a lock; the sum is
    // taken after all have joined.
    std::vector<std::uint64_t> got(static_cast<std::size_t>(n));
    for (int s = 0; s < n; ++s) {
      // s is copied because the loop goes on changing it; the rest is captured by reference and
      // outlives the threads, which are joined below.
      threads.emplace_back([&, s] {
        if (mode == "upload") {
          upload(port, ctx, "bench-" + tag + "-" + std::to_string(s) + ".bin", data);
          got[static_cast<std::size_t>(s)] = static_cast<std::uint64_t>(kChunk) * kChunks;
        } else {
          got[static_cast<std::size_t>(s)] = download(port, ctx);
        }
      });
    }
    for (auto& t : threads) t.join();
    for (auto g : got) bytes += g;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%llu %.6f\n", static_cast<unsigned long long>(bytes), secs);
  return 0;
}
