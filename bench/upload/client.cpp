// Load generator for the upload benchmark. Every mode sends the same 4 MiB bodies from memory
// over loopback, one keep-alive connection per stream, and prints one line:
//   "<bytes> <seconds>"
//
//   client ours  PORT STREAMS TAG   the upload protocol: start, 256 chunks at explicit offsets, finish
//   client verified PORT STREAMS TAG  the same as a verifying sender sends it: a Content-Digest on
//                                    every chunk, a Repr-Digest on finish, an Idempotency-Key on
//                                    start and finish (digests made before the clock starts)
//   client put   PORT STREAMS TAG   256 PUTs of 4 MiB per stream (nginx's DAV module writes each to a file)
//   client send  PORT STREAMS       the same bytes into a raw TCP sink
//   client durable DIR STREAMS TAG  no network: each stream writes the same 1 GiB into a new file
//                                    in DIR in 256 KiB writes and flushes it once (fsync), the
//                                    pace at which this disk makes these bytes durable
//   client sink  PORT               the sink: reads into a 256 KiB buffer and drops everything
//   client hash  0 STREAMS           no network, no disk: each stream makes the SHA-256 of the same
//                                    1 GiB from memory on a thread of its own, the pace of one
//                                    file's digest (one chain of blocks, which no second core can
//                                    share) and so the most one upload can go while its
//                                    receiver keeps that digest
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/http_reply.h"

namespace {

constexpr std::size_t kChunk = 4u << 20;
constexpr int kChunks = 256;  // 1 GiB per stream

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "client: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
  return fd;
}

void sendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      die("send");
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// One reply; a connection that ends or stalls before it is complete ends the run.
bench::Reply readReply(int fd, std::string& buf) {
  bench::Reply r = bench::readReply(fd, buf);
  if (r.status == 0) die("reply cut short");
  return r;
}

bench::Reply request(int fd, std::string& buf, const std::string& head, const char* body, std::size_t n) {
  sendAll(fd, head.data(), head.size());
  if (n) sendAll(fd, body, n);
  return readReply(fd, buf);
}

std::string base64(const unsigned char* p, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int k = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(k));
  return out;
}

// The header lines a verifying sender adds; empty for the plain protocol.
struct Integrity {
  std::string chunk;  // Content-Digest of the one body every chunk carries
  std::string file;   // Repr-Digest of the whole file: that body kChunks times
  bool on() const { return !chunk.empty(); }
};

// The SHA-256 of one stream's file: the body kChunks times, one chain on one core.
void wholeFileDigest(const std::vector<char>& data, unsigned char (&md)[SHA256_DIGEST_LENGTH]) {
  EVP_MD_CTX* whole = EVP_MD_CTX_new();
  EVP_DigestInit_ex(whole, EVP_sha256(), nullptr);
  for (int i = 0; i < kChunks; ++i) EVP_DigestUpdate(whole, data.data(), data.size());
  EVP_DigestFinal_ex(whole, md, nullptr);
  EVP_MD_CTX_free(whole);
}

Integrity digestsOf(const std::vector<char>& data) {
  Integrity d;
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  d.chunk = "Content-Digest: sha-256=:" + base64(md, sizeof md) + ":\r\n";
  wholeFileDigest(data, md);
  d.file = "Repr-Digest: sha-256=:" + base64(md, sizeof md) + ":\r\n";
  return d;
}

void streamOurs(int port, const std::string& name, const std::vector<char>& data, const Integrity& digests) {
  int fd = connectTo(port);
  std::string buf;
  const long long size = static_cast<long long>(kChunk) * kChunks;
  std::string start = "{\"relPath\":\"" + name + "\",\"size\":" + std::to_string(size) +
                      ",\"senderId\":\"bench\",\"senderName\":\"bench\"}";
  // One key per job: this stream's file.
  std::string key;
  if (digests.on()) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), md);
    key = "Idempotency-Key: \"";
    for (int i = 0; i < 16; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", md[i]);
      key += hex;
    }
    key += "\"\r\n";
  }
  bench::Reply r = request(fd, buf,
                           "POST /api/upload/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                               key + "Content-Length: " + std::to_string(start.size()) + "\r\n\r\n" + start,
                           nullptr, 0);
  std::string id = bench::jsonString(r.body, "id");
  if (r.status != 200 || bench::jsonString(r.body, "status") != "approved") die("start refused: " + r.body);
  for (int i = 0; i < kChunks; ++i) {
    std::string head = "POST /api/upload/chunk?id=" + id +
                       "&offset=" + std::to_string(static_cast<long long>(i) * kChunk) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n" + digests.chunk +
                       "Content-Length: " + std::to_string(kChunk) + "\r\n\r\n";
    r = request(fd, buf, head, data.data(), kChunk);
    if (r.status != 200 || r.body.find("resync") != std::string::npos) die("chunk refused: " + r.body);
  }
  r = request(fd, buf,
              "POST /api/upload/finish?id=" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + key + digests.file +
                  "Content-Length: 0\r\n\r\n",
              nullptr, 0);
  if (r.status != 200) die("finish refused: " + r.body);
  if (digests.on() && r.body.find("\"sha256\"") == std::string::npos) die("finish without a digest: " + r.body);
  ::close(fd);
}

void streamPut(int port, const std::string& name, const std::vector<char>& data) {
  int fd = connectTo(port);
  std::string buf;
  for (int i = 0; i < kChunks; ++i) {
    std::string head = "PUT /" + name + "/" + std::to_string(i) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kChunk) + "\r\n\r\n";
    bench::Reply r = request(fd, buf, head, data.data(), kChunk);
    if (r.status != 201 && r.status != 204) die("PUT refused: " + std::to_string(r.status));
  }
  ::close(fd);
}

void streamSend(int port, const std::vector<char>& data) {
  int fd = connectTo(port);
  for (int i = 0; i < kChunks; ++i) sendAll(fd, data.data(), kChunk);
  ::shutdown(fd, SHUT_WR);
  char c;
  while (::recv(fd, &c, 1, 0) > 0) {
  }
  ::close(fd);
}

// The same bytes made durable by a writer that does nothing else: 256 KiB per write, one flush at
// the end. A receiver that flushes each file before naming it can at best keep this pace.
void streamDurable(const std::string& path, const std::vector<char>& data) {
  constexpr std::size_t kWrite = 256u << 10;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + path);
  for (int i = 0; i < kChunks; ++i) {
    for (std::size_t at = 0; at < kChunk; at += kWrite) {
      const char* p = data.data() + at;
      std::size_t n = kWrite;
      while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) die("write " + path);
        p += w;
        n -= static_cast<std::size_t>(w);
      }
    }
  }
  if (::fsync(fd) != 0) die("fsync " + path);
  ::close(fd);
}

int sink(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) die("sink listen");
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([c] {
      std::vector<char> buf(256 * 1024);
      while (::recv(c, buf.data(), buf.size(), 0) > 0) {
      }
      ::close(c);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: client ours|verified|put PORT STREAMS TAG | send PORT STREAMS | sink PORT |"
                 " durable DIR STREAMS TAG | hash 0 STREAMS\n");
    return 2;
  }
  std::string mode = argv[1];
  int port = mode == "durable" || mode == "hash" ? 0 : std::atoi(argv[2]);
  if (mode == "sink") return sink(port);
  int streams = argc > 3 ? std::atoi(argv[3]) : 1;
  std::string tag = argc > 4 ? argv[4] : "x";

  std::vector<char> data(kChunk);
  unsigned x = 12345;
  for (auto& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);

  Integrity digests;
  if (mode == "verified") digests = digestsOf(data);

  auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int s = 0; s < streams; ++s) {
    std::string name = tag + "-" + std::to_string(s);
    threads.emplace_back([&, name] {
      if (mode == "ours" || mode == "verified") streamOurs(port, name + ".bin", data, digests);
      else if (mode == "put") streamPut(port, name, data);
      else if (mode == "durable") streamDurable(std::string(argv[2]) + "/" + name + ".bin", data);
      else if (mode == "hash") {
        unsigned char md[SHA256_DIGEST_LENGTH];
        wholeFileDigest(data, md);
      } else streamSend(port, data);
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%lld %.6f\n", static_cast<long long>(streams) * kChunks * static_cast<long long>(kChunk), secs);
  return 0;
}
