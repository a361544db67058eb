// Load generator for bench/load/run.sh. Every mode connects from a chosen local address (any
// of 127.0.0.0/8 inside the benchmark's namespace), so one machine plays several devices.
//
//   load-client heads  PORT FROM N WAIT  N connections that each send part of a head and then
//                                        nothing; waits up to WAIT s for the server to close them
//                                        and prints: opened refused(503) closed and the seconds
//                                        from opening to the close (min, median, max)
//   load-client idle   PORT FROM N HOLD  N connections one after another, each answered once and
//                                        kept alive; holds them HOLD s; prints: ok refused failed
//                                        and how many of them the server closed for room
//   load-client get    PORT FROM [TO [PATH]]
//                                        one GET of PATH (default /api/info) to TO (default
//                                        127.0.0.1); prints its status and milliseconds
//   load-client crowd  PORT TO PREFIX FIRST N PER SECONDS MODE
//                                        N addresses PREFIX.FIRST ... each keep PER connections
//                                        to TO open for SECONDS, opening a new one for every one
//                                        the server closes or refuses; MODE silent sends nothing,
//                                        heads sends part of a head; prints how many were opened,
//                                        refused (503) and closed
//   load-client hold   PORT TO PREFIX FIRST N PER SECONDS KIND
//                                        N addresses PREFIX.FIRST ... each keep PER requests to TO
//                                        stalled for SECONDS, opening a new one for every one the
//                                        server closes or refuses: KIND reply asks for /offer/0
//                                        and never reads the reply; body posts a text whose 4 KiB
//                                        body stops after 2 KiB; chunk starts an upload of its own
//                                        (auto-accept on) and sends a 4 MiB chunk that stops after
//                                        2 MiB; prints how many were opened, refused (503) and
//                                        closed
//   load-client bomb   PORT KIND COUNT   COUNT requests at once to /api/text, each a JSON body of
//                                        about 1 MiB: KIND nested (arrays a half-megabyte deep) or
//                                        keys (an object of 130,000 keys); prints for each its
//                                        status and milliseconds
//   load-client upload PORT SENDERS PARALLEL BYTES SRCDIR
//                                        SENDERS senders (each its own address and sender id) send
//                                        PARALLEL files of BYTES each at once through start, 4 MiB
//                                        chunks and finish; each file is also written to SRCDIR
//                                        for comparison; prints files, bytes and seconds
//   load-client starts PORT FROM N KIND  N requests from FROM over 4 kept-alive connections, as
//                                        one device that floods: KIND files starts N uploads of
//                                        distinct paths (one sender id, 1,000 bytes each, never
//                                        sent); KIND texts sends N texts of 20,000 three-byte
//                                        characters; KIND names sends N short texts, each
//                                        with a sender name of 1,000,000 characters; prints how
//                                        many got each status and the seconds taken
//   load-client announces PORT FROM TO N SECONDS
//                                        one device announcing N ids: UDP announces of ids
//                                        flood0 ... flood(N-1) from FROM to TO:PORT, round after
//                                        round, for SECONDS; prints the datagrams sent and the rate
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../common/http_reply.h"

namespace {

using bench::jsonString;
using bench::readReply;
using bench::Reply;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "load-client: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A connection from the local address from to to:port; -1 when it cannot be made.
int connectFrom(int port, const std::string& from, const std::string& to = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, to.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
bool sendAll(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

const std::string kGet = "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

int heads(int port, const std::string& from, int n, int waitSeconds) {
  struct Held {
    int fd;
    Clock::time_point opened;
    bool done = false;
  };
  std::vector<Held> held;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    int fd = connectFrom(port, from);
    if (fd < 0 || !sendAll(fd, "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")) {
      ++failed;
      if (fd >= 0) ::close(fd);
      continue;
    }
    held.push_back({fd, Clock::now()});
  }
  int refused = 0, closed = 0;
  std::vector<double> lifetimes;
  auto deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  std::vector<pollfd> fds;
  while (closed + refused < static_cast<int>(held.size()) && Clock::now() < deadline) {
    fds.clear();
    for (const auto& h : held) fds.push_back({h.done ? -1 : h.fd, POLLIN, 0});
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(fds.data(), fds.size(), std::max(left, 1)) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents || held[i].done) continue;
      char tmp[4096];
      ssize_t got = ::recv(held[i].fd, tmp, sizeof tmp, 0);
      if (got > 0 && std::strncmp(tmp, "HTTP/1.1 503", 12) == 0) {
        ++refused;
      } else if (got > 0) {
        continue;  // some other reply: the close follows
      } else {
        ++closed;
        lifetimes.push_back(secondsSince(held[i].opened));
      }
      held[i].done = true;
      ::close(held[i].fd);
    }
  }
  for (const auto& h : held) {
    if (!h.done) ::close(h.fd);
  }
  std::sort(lifetimes.begin(), lifetimes.end());
  auto at = [&](double q) {
    return lifetimes.empty() ? 0.0 : lifetimes[static_cast<std::size_t>(q * (lifetimes.size() - 1))];
  };
  std::printf("opened %zu refused %d closed %d failed %d open %d lifetime %.2f %.2f %.2f\n", held.size(), refused,
              closed, failed, static_cast<int>(held.size()) - refused - closed, at(0), at(0.5), at(1));
  return 0;
}

int idle(int port, const std::string& from, int n, int holdSeconds) {
  std::vector<int> kept;
  int ok = 0, refused = 0, failed = 0;
  for (int i = 0; i < n; ++i) {
    int fd = connectFrom(port, from);
    std::string buf;
    Reply r;
    if (fd >= 0 && sendAll(fd, kGet)) r = readReply(fd, buf, 5000);
    if (r.status == 200) {
      ++ok;
      kept.push_back(fd);
      continue;
    }
    if (r.status == 503) ++refused;
    else ++failed;
    if (fd >= 0) ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
  int cut = 0;
  for (int fd : kept) {
    pollfd p{fd, POLLIN, 0};
    char c;
    if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++cut;
    ::close(fd);
  }
  std::printf("ok %d refused %d failed %d closed-for-room %d\n", ok, refused, failed, cut);
  return 0;
}

int get(int port, const std::string& from, const std::string& to, const std::string& path) {
  auto t0 = Clock::now();
  int fd = connectFrom(port, from, to);
  if (fd < 0) die("connect");
  std::string buf;
  Reply r;
  if (sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) r = readReply(fd, buf);
  ::close(fd);
  std::printf("%d %.1f\n", r.status, secondsSince(t0) * 1000);
  return r.status == 200 ? 0 : 1;
}

int crowd(int port, const std::string& to, const std::string& prefix, int first, int n, int per, int seconds,
          bool heads) {
  struct Held {
    int fd;
    std::string from;
  };
  std::vector<Held> held;
  long opened = 0, refused = 0, closed = 0, failed = 0;
  auto open = [&](const std::string& from) {
    int fd = connectFrom(port, from, to);
    if (fd < 0) {
      ++failed;
      return;
    }
    if (heads && !sendAll(fd, "GET /api/info HTTP/1.1\r\nHost: x\r\nX-Slow: ")) {
      ::close(fd);
      ++failed;
      return;
    }
    ++opened;
    held.push_back({fd, from});
  };
  for (int a = 0; a < n; ++a) {
    for (int i = 0; i < per; ++i) open(prefix + "." + std::to_string(first + a));
  }
  auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<pollfd> fds;
  while (Clock::now() < end) {
    fds.clear();
    for (const auto& h : held) fds.push_back({h.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
    std::vector<std::string> again;
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      char tmp[512];
      ssize_t got = ::recv(held[i].fd, tmp, sizeof tmp, MSG_DONTWAIT);
      if (got > 0 && std::strncmp(tmp, "HTTP/1.1 503", 12) == 0) ++refused;
      else ++closed;
      ::close(held[i].fd);
      again.push_back(held[i].from);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const auto& from : again) open(from);
  }
  for (const auto& h : held) ::close(h.fd);
  std::printf("opened %ld refused %ld closed %ld failed %ld\n", opened, refused, closed, failed);
  return 0;
}

// One request held still, as KIND says (see the top of this file); false when it could not be
// sent, refused503 set when the server answered 503 instead.
struct HeldRequest {
  int fd = -1;
  std::string from;
  int slot = 0;
};

bool holdOne(int port, const std::string& to, const std::string& kind, HeldRequest& h, bool& refused503) {
  refused503 = false;
  h.fd = connectFrom(port, h.from, to);
  if (h.fd < 0) return false;
  bool ok = true;
  if (kind == "reply") {
    ok = sendAll(h.fd, "GET /offer/0 HTTP/1.1\r\nHost: x\r\n\r\n");
  } else if (kind == "body") {
    ok = sendAll(h.fd,
                 "POST /api/text HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n"
                 "{\"text\":\"" +
                     std::string(2038, 'b'));
  } else {
    // The same path, size and sender id on every reconnection: start gives the same upload and
    // the bytes its partial file holds, and the chunk goes on from there.
    const std::string name = "flood-" + h.from + "-" + std::to_string(h.slot);
    std::string start = "{\"relPath\":\"" + name + ".bin\",\"size\":1073741824,\"senderId\":\"" + name + "\"}";
    std::string buf;
    Reply r;
    if (sendAll(h.fd,
                "POST /api/upload/start HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                    std::to_string(start.size()) + "\r\n\r\n" + start)) {
      r = readReply(h.fd, buf, 5000);
    }
    refused503 = r.status == 503;
    std::string id = jsonString(r.body, "id");
    auto at = r.body.find("\"received\":");
    if (r.status != 200 || id.empty() || at == std::string::npos) {
      ::close(h.fd);
      h.fd = -1;
      return false;
    }
    const long long received = std::atoll(r.body.c_str() + at + 11);
    static const std::string half(2u << 20, 'c');
    ok = sendAll(h.fd, "POST /api/upload/chunk?id=" + id + "&offset=" + std::to_string(received) +
                           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(4u << 20) + "\r\n\r\n") &&
         sendAll(h.fd, half);
  }
  if (!ok) {
    ::close(h.fd);
    h.fd = -1;
  }
  return ok;
}

int hold(int port, const std::string& to, const std::string& prefix, int first, int n, int per, int seconds,
         const std::string& kind) {
  std::vector<HeldRequest> held, waiting;
  long opened = 0, refused = 0, closed = 0, failed = 0;
  auto open = [&](HeldRequest h) {
    bool was503 = false;
    if (holdOne(port, to, kind, h, was503)) {
      ++opened;
      held.push_back(h);
      return;
    }
    if (was503) ++refused;
    else ++failed;
    waiting.push_back(h);
  };
  for (int a = 0; a < n; ++a) {
    for (int i = 0; i < per; ++i) open({-1, prefix + "." + std::to_string(first + a), i});
  }
  // For the benchmark, which times its probes once the flood stands.
  std::fprintf(stderr, "ready: %zu held\n", held.size());
  auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<pollfd> fds;
  // A reader of nothing: only the end of the stream or an error counts, not the reply's bytes.
  // The end of a stream whose reply fills the window never arrives (the server's end waits to
  // send it after the unsent bytes), so once a second each such connection sends a byte, which
  // a socket the server has closed answers with a reset.
  const short events = kind == "reply" ? POLLRDHUP : (POLLIN | POLLRDHUP);
  auto nextProbe = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < end) {
    if (kind == "reply" && Clock::now() >= nextProbe) {
      for (const auto& h : held) (void)::send(h.fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      nextProbe = Clock::now() + std::chrono::seconds(1);
    }
    fds.clear();
    for (const auto& h : held) fds.push_back({h.fd, events, 0});
    ::poll(fds.data(), fds.size(), 10);
    std::vector<HeldRequest> again;
    again.swap(waiting);
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      char tmp[512];
      // A reply is only looked at: its first bytes tell a refusal from a close.
      ssize_t got = ::recv(held[i].fd, tmp, sizeof tmp, MSG_DONTWAIT | (kind == "reply" ? MSG_PEEK : 0));
      if (got > 0 && std::strncmp(tmp, "HTTP/1.1 503", 12) == 0) ++refused;
      else ++closed;
      ::close(held[i].fd);
      again.push_back(held[i]);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (auto& h : again) open(h);
  }
  for (const auto& h : held) ::close(h.fd);
  std::printf("opened %ld refused %ld closed %ld failed %ld\n", opened, refused, closed, failed);
  return 0;
}

int bomb(int port, const std::string& kind, int count) {
  std::string body;
  if (kind == "nested") {
    body = "{\"text\":" + std::string(500000, '[') + std::string(500000, ']') + "}";
  } else {
    // Keys of three characters, so the object fits in 1 MiB.
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    body = "{";
    for (int i = 0; i < 130000; ++i) {
      body += '"';
      for (int n = i, k = 0; k < 3; ++k, n /= 62) body += digits[static_cast<std::size_t>(n % 62)];
      body += "\":0,";
    }
    body += "\"text\":\"hi\"}";
  }
  std::vector<std::thread> threads;
  std::vector<int> status(static_cast<std::size_t>(count));
  std::vector<double> ms(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      auto t0 = Clock::now();
      int fd = connectFrom(port, "127.0.0." + std::to_string(10 + i));
      std::string buf;
      Reply r;
      if (fd >= 0 && sendAll(fd,
                             "POST /api/text HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body)) {
        r = readReply(fd, buf, 60000);
      }
      if (fd >= 0) ::close(fd);
      status[static_cast<std::size_t>(i)] = r.status;
      ms[static_cast<std::size_t>(i)] = secondsSince(t0) * 1000;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < count; ++i)
    std::printf("%d %.0f\n", status[static_cast<std::size_t>(i)], ms[static_cast<std::size_t>(i)]);
  return 0;
}

// One file through start, chunks of at most 4 MiB at explicit offsets, and finish.
bool uploadOne(int port, const std::string& from, const std::string& sender, const std::string& name,
               const std::string& data) {
  constexpr std::size_t kChunk = 4u << 20;
  int fd = connectFrom(port, from);
  if (fd < 0) return false;
  std::string buf;
  std::string start = "{\"relPath\":\"" + name + "\",\"size\":" + std::to_string(data.size()) + ",\"senderId\":\"" +
                      sender + "\",\"senderName\":\"" + sender + "\"}";
  bool ok = sendAll(fd,
                    "POST /api/upload/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                        std::to_string(start.size()) + "\r\n\r\n" + start);
  Reply r = ok ? readReply(fd, buf) : Reply{};
  std::string id = jsonString(r.body, "id");
  ok = r.status == 200 && jsonString(r.body, "status") == "approved";
  for (std::size_t off = 0; ok && off < data.size(); off += kChunk) {
    std::size_t n = std::min(kChunk, data.size() - off);
    ok = sendAll(fd, "POST /api/upload/chunk?id=" + id + "&offset=" + std::to_string(off) +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(n) + "\r\n\r\n") &&
         sendAll(fd, data.data() + off, n);
    r = ok ? readReply(fd, buf) : Reply{};
    ok = r.status == 200 && r.body.find("resync") == std::string::npos;
  }
  if (ok) {
    ok = sendAll(fd, "POST /api/upload/finish?id=" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    r = ok ? readReply(fd, buf) : Reply{};
    ok = r.status == 200;
  }
  if (!ok)
    std::fprintf(stderr, "load-client: %s of %s failed: %d %s\n", name.c_str(), sender.c_str(), r.status,
                 r.body.c_str());
  ::close(fd);
  return ok;
}

int upload(int port, int senders, int parallel, std::size_t bytes, const std::string& srcDir) {
  auto t0 = Clock::now();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    for (int p = 0; p < parallel; ++p) {
      threads.emplace_back([&, s, p] {
        std::string sender = "sender" + std::to_string(s);
        std::string name = sender + "-file" + std::to_string(p) + ".bin";
        std::string data(bytes, '\0');
        unsigned x = 2654435761u * static_cast<unsigned>(s * 16 + p + 1);
        for (auto& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
        std::string copy = srcDir + "/" + name;
        int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::write(out, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
          die("write " + copy);
        }
        ::close(out);
        if (uploadOne(port, "127.0.1." + std::to_string(s + 1), sender, name, data)) ++good;
      });
    }
  }
  for (auto& t : threads) t.join();
  std::printf("files %d of %d bytes %zu seconds %.2f\n", good.load(), senders * parallel,
              static_cast<std::size_t>(good.load()) * bytes, secondsSince(t0));
  return good == senders * parallel ? 0 : 1;
}

int starts(int port, const std::string& from, int n, const std::string& kind) {
  constexpr int kConnections = 4;
  std::string text;
  // 19,994 characters of U+20AC (three bytes in UTF-8) and six digits: 20,000 characters.
  for (int i = 0; i < 19994; ++i) text += "\xe2\x82\xac";
  const std::string hugeName(1000000, 'n');
  std::atomic<int> next{0};
  std::vector<std::vector<int>> statuses(kConnections);
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      int fd = -1;
      std::string buf;
      for (int i; (i = next++) < n;) {
        std::string target = kind == "files" ? "/api/upload/start" : "/api/text";
        char serial[16];
        std::snprintf(serial, sizeof serial, "%06d", i % 1000000);
        std::string body;
        if (kind == "files") {
          body = "{\"relPath\":\"flood/f" + std::to_string(i) +
                 ".bin\",\"size\":1000,\"senderId\":\"flooder\",\"senderName\":\"flood\"}";
        } else if (kind == "names") {
          body = "{\"text\":\"hello " + std::string(serial) + "\",\"senderId\":\"flooder\",\"senderName\":\"" +
                 hugeName + "\"}";
        } else {
          body = "{\"text\":\"" + text + serial + "\",\"senderId\":\"flooder\"}";
        }
        Reply r;
        for (int attempt = 0; attempt < 2 && r.status == 0; ++attempt) {
          if (fd < 0) {
            fd = connectFrom(port, from);
            buf.clear();
          }
          if (fd >= 0 && sendAll(fd, "POST " + target +
                                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body)) {
            r = readReply(fd, buf);
          }
          if (r.status == 0 && fd >= 0) {
            ::close(fd);
            fd = -1;
          }
        }
        statuses[static_cast<std::size_t>(c)].push_back(r.status);
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> all;
  for (const auto& s : statuses) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j] == all[i]) ++j;
    std::printf("%s%zu x %d", i == 0 ? "" : ", ", j - i, all[i]);
    i = j;
  }
  std::printf(" in %.1f s\n", secondsSince(t0));
  return 0;
}

int announces(int port, const std::string& from, const std::string& to, int n, int seconds) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, to.c_str(), &a.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "announces: cannot bind %s\n", from.c_str());
    return 1;
  }
  auto t0 = Clock::now();
  long sent = 0;
  while (secondsSince(t0) < seconds) {
    for (int i = 0; i < n; ++i) {
      std::string payload = "{\"app\":\"velquora\",\"id\":\"flood" + std::to_string(i) +
                            "\",\"name\":\"x\",\"port\":8765,\"version\":\"3.0.1\"}";
      if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) > 0) ++sent;
    }
  }
  std::printf("%ld announces of %d ids in %.1f s (%.0f per second)\n", sent, n, secondsSince(t0),
              static_cast<double>(sent) / secondsSince(t0));
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  int port = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "heads" && argc == 6) return heads(port, argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "idle" && argc == 6) return idle(port, argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "get" && argc >= 4 && argc <= 6) {
    return get(port, argv[3], argc >= 5 ? argv[4] : "127.0.0.1", argc == 6 ? argv[5] : "/api/info");
  }
  if (mode == "crowd" && argc == 10) {
    return crowd(port, argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]),
                 std::string(argv[9]) == "heads");
  }
  if (mode == "hold" && argc == 10) {
    return hold(port, argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]),
                argv[9]);
  }
  if (mode == "bomb" && argc == 5) return bomb(port, argv[3], std::atoi(argv[4]));
  if (mode == "starts" && argc == 6) return starts(port, argv[3], std::atoi(argv[4]), argv[5]);
  if (mode == "announces" && argc == 7)
    return announces(port, argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "upload" && argc == 7) {
    return upload(port, std::atoi(argv[3]), std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10), argv[6]);
  }
  std::fprintf(stderr, "usage: see the top of load_client.cpp\n");
  return 2;
}
