// Measures how much stack one connection thread needs. Each case is served by
// Server::serveAccepted on a thread whose stack was painted with a pattern beforehand; after the
// connection ends, the lowest byte no longer holding the pattern marks the deepest point the
// thread reached (glibc's thread control block and static TLS, carved from the top of the same
// stack, are included, as they are for a stack of a given size). Prints one line per case and
// the largest. Build it without sanitizers: they need many times more stack.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/routes.h"
#include "http/server.h"
#include "http/socket.h"
#include "platform/socket.h"
#include "services/console.h"

namespace {

constexpr std::size_t kProbeStack = 8u << 20;  // as large as the system's default
// Fresh anonymous memory is zero, so a nonzero pattern also reveals the zeros that the thread
// writes. A thread that happens to write 0xA5 at its deepest bytes is measured as slightly
// shallower.
constexpr unsigned char kPaint = 0xA5;

// A failed connect ends the whole process, because the main thread would otherwise wait in accept
// for a connection that never comes.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Sends the bytes and reads until the server closes; returns what came back.
std::string talk(int port, const std::string& bytes) {
  int fd = connectTo(port);
  // Sending runs beside the reading below, so a large request and a reply that starts before the
  // request is complete cannot block each other.
  std::thread writer([&] {
    for (std::size_t off = 0; off < bytes.size();) {
      ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      // The server may close before taking all of the request. MSG_NOSIGNAL turns that into a
      // failed send instead of a SIGPIPE, and the reply is still read.
      if (w <= 0) break;
      off += static_cast<std::size_t>(w);
    }
    ::shutdown(fd, SHUT_WR);  // a body that claims more than was sent ends here
  });
  std::string got;
  char tmp[65536];
  for (;;) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // An orderly close and an error both end the reply, and the bytes received before either are
    // kept.
    if (n <= 0) break;
    got.append(tmp, static_cast<std::size_t>(n));
  }
  // The writer still uses fd and bytes, so it must finish before the descriptor is closed.
  writer.join();
  ::close(fd);
  return got;
}

// The thread's start routine takes a single pointer, so its arguments travel together. The object
// lives in the caller's frame, which stays valid because the caller joins the thread.
struct Served {
  vq::http::Server* server;
  int fd;
  std::string peer;
};

// Serves one accepted connection on a painted stack; returns the bytes of stack it touched.
std::size_t serveOnPaintedStack(vq::http::Server& server, vq::http::Listener& listener) {
  vq::platform::Accepted a = vq::platform::accept(listener.socket());
  // After release() the descriptor no longer belongs to a, whose destructor would otherwise close
  // it too.
  Served s{&server, a.socket.release(), a.peer};
  // Each case gets a new mapping, so no marks remain from an earlier one.
  void* stack = ::mmap(nullptr, kProbeStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Painting has to come before pthread_create, which places the thread's own data at the top of
  // this memory.
  std::memset(stack, kPaint, kProbeStack);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The address passed is the lowest one of the stack, not its top. Memory supplied this way is
  // not freed by the thread library, hence the munmap below.
  pthread_attr_setstack(&attr, stack, kProbeStack);
  pthread_t t;
  pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        auto* s = static_cast<Served*>(p);
        s->server->serveAccepted(s->fd, s->peer);
        return nullptr;
      },
      &s);
  // The scan may start only once the thread has ended and can write no more.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  const auto* bytes = static_cast<const unsigned char*>(stack);
  // The stack grows downwards, so the first changed byte from the low end is the deepest one
  // written. If that is offset 8,323,072 of 8,388,608, the result is 65,536 bytes, or 64 KiB.
  // Space that was reserved but not written below that byte is not counted.
  std::size_t low = 0;
  while (low < kProbeStack && bytes[low] == kPaint) ++low;
  ::munmap(stack, kProbeStack);
  return kProbeStack - low;
}

// Connection: close matters because talk() reads until the server closes. The text in extra is
// inserted as it is, so each header line in it must bring its own CRLF.
std::string post(const std::string& target, const std::string& body, const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A plain text search over head and body, which matches only when no space surrounds the colon.
// The 4 covers the key's two quotes, the colon and the value's opening quote. The value ends at
// the next quote, escaped or not, and a missing key gives an empty string.
std::string field(const std::string& reply, const std::string& key) {
  auto at = reply.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  return reply.substr(at, reply.find('"', at) - at);
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dirTemplate[] = "/tmp/vq-stack-probe-XXXXXX";
  std::string dir = ::mkdtemp(dirTemplate);
  std::string recv = dir + "/recv", offered = dir + "/offered.bin";
  ::mkdir(recv.c_str(), 0755);
  {
    std::string block(1 << 20, 'o');
    int fd = ::open(offered.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Eight blocks of 1 MiB make up the 8 MiB size declared in the offer below.
    for (int i = 0; i < 8; ++i) (void)!::write(fd, block.data(), block.size());
    ::close(fd);
  }
  vq::Console console([](std::string_view) {});
  vq::AppInit init;
  init.selfID = "0123456789abcdef";
  init.configPath = dir + "/config/config.json";
  init.deviceName = "PROBE";
  // Nobody is present to approve an upload, and the chunk and finish cases need the id from the
  // start reply.
  init.autoAcceptOn = true;
  init.receiveDir = recv;
  init.offers.push_back(vq::Offer{offered, "offered.bin", 8 << 20});
  vq::App app(std::move(init), console);
  vq::http::Server server(vq::buildFront(app));
  // Port 0 lets the system choose a free port, which is then read back for the client.
  auto listener = vq::http::listenTCP(0);
  int port = listener->port();
  app.serverPort = port;

  const std::size_t chunk = 4u << 20;
  std::string data(chunk, 'd');
  // Empty until the start case has been answered. The lambdas capture it by reference and run
  // later, so they see the id.
  std::string uploadId;
  struct Case {
    const char* name;
    std::function<std::string()> request;  // built when the case runs
  };
  // Only opening brackets, 262,144 of them, so each byte asks for one more level of nesting.
  std::string deep(256 * 1024, '[');
  // The order matters: all cases share one app, and start, the two chunks and finish work on the
  // same upload.
  std::vector<Case> cases = {
      {"GET /api/info (JSON reply)",
       [] { return std::string("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); }},
      {"GET / (page)", [] { return std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); }},
      {"POST /api/settings (JSON body, file save)",
       [] { return post("/api/settings", "{\"name\":\"PROBE2\",\"autoAccept\":true}"); }},
      {"POST /api/upload/start",
       [&] {
         // The declared 8,388,608 bytes are filled by the next two cases, at offsets 0 and
         // 4,194,304.
         return post("/api/upload/start", "{\"relPath\":\"dir/probe.bin\",\"size\":" + std::to_string(2 * chunk) +
                                              ",\"senderId\":\"probe\",\"senderName\":\"probe\"}");
       }},
      {"POST /api/upload/chunk, 4 MiB, Content-Length",
       [&] { return post("/api/upload/chunk?id=" + uploadId + "&offset=0", data); }},
      {"POST /api/upload/chunk, 4 MiB, chunked",
       [&] {
         std::string body;
         // The 4 MiB become 64 pieces, each preceded by its size in hexadecimal, here 10000, and a
         // zero-size piece ends the body.
         for (std::size_t at = 0; at < chunk; at += 65536) {
           char size[16];
           std::snprintf(size, sizeof size, "%x\r\n", 65536);
           body += size + data.substr(at, 65536) + "\r\n";
         }
         return "POST /api/upload/chunk?id=" + uploadId + "&offset=" + std::to_string(chunk) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + body +
                "0\r\n\r\n";
       }},
      {"POST /api/upload/finish", [&] { return post("/api/upload/finish?id=" + uploadId, ""); }},
      {"GET /offer/0 (sendfile, 8 MiB)",
       [] { return std::string("GET /offer/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); }},
      {"GET /offer/0 with a Range",
       [] {
         return std::string(
             "GET /offer/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-99,200-\r\nConnection: close\r\n\r\n");
       }},
      {"POST /api/text, 1 MiB body nested 256 Ki deep", [&] { return post("/api/text", deep); }},
      {"POST /api/text, body cut short (exception unwinds)",
       [] {
         // The head promises 1,000 bytes but only 8 follow before talk() shuts down its sending
         // side.
         return std::string("POST /api/text HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{\"text\":");
       }},
      {"POST /api/upload/chunk, body cut short",
       [&] {
         return "POST /api/upload/chunk?id=" + uploadId +
                "&offset=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(chunk) + "\r\n\r\n" +
                data.substr(0, 100000);
       }},
      {"GET with a head just under 64 KiB",
       [] {
         // The other header text adds 72 bytes to the fill, giving 64,072 of the 65,536 in 64 KiB.
         return "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Fill: " + std::string(64000, 'f') +
                "\r\n\r\n";
       }},
      {"GET with a head over 64 KiB (431)",
       [] { return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(70000, 'f') + "\r\n\r\n"; }},
      {"malformed request line (400)", [] { return std::string("NOT A REQUEST\r\n\r\n"); }},
      {"Transfer-Encoding: gzip (400)",
       [] {
         return std::string(
             "POST /api/text HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n");
       }},
      {"unread 3 MiB body drained, then keep-alive request",
       [&] {
         // Both requests travel on one connection, so the measured depth covers both, while the
         // printed status is that of the first reply.
         return "POST /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(3u << 20) +
                "\r\n\r\n" + std::string(3u << 20, 'x') +
                "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
       }},
  };

  std::size_t most = 0;
  for (const auto& c : cases) {
    // Built before the client thread starts, using the uploadId left by the earlier cases.
    std::string request = c.request();
    std::string reply;
    // The client needs its own thread because this one blocks in serveOnPaintedStack until the
    // connection has been served.
    std::thread client([&] { reply = talk(port, request); });
    std::size_t used = serveOnPaintedStack(server, *listener);
    // The client thread writes reply, so it may be read only after this join.
    client.join();
    // The first id found in a reply is kept for the rest of the run. A case placed before start
    // must therefore not return a string field of that name.
    if (uploadId.empty()) uploadId = field(reply, "id");
    // In "HTTP/1.1 200" the code begins at offset 9 and ends at 12 bytes; a shorter reply prints
    // dashes.
    std::string status = reply.size() >= 12 ? reply.substr(9, 3) : "---";
    std::printf("%-52s status %s  stack %6.1f KiB\n", c.name, status.c_str(), static_cast<double>(used) / 1024);
    most = std::max(most, used);
  }
  std::printf("deepest: %.1f KiB of stack (kConnectionStackBytes in src/http/server.cpp must hold it with margin)\n",
              static_cast<double>(most) / 1024);
  // The offered file, the received files and the configuration path all lie under dir, so it can
  // go only after the last case.
  std::filesystem::remove_all(dir);
  return 0;
}
