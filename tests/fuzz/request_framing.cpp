// Request heads and body framing through the connection code: the input is what a client sends on
// one connection, fed through a socket pair into Server::serveAccepted on this thread while a
// helper thread writes it, closes the sending side and collects the replies.
//
// The handler picks how it reads the body by the first letter of the path, so the fuzzer reaches
// every way the routes read: "/b..." Request::readBody with a limit, "/s..." BodyReader::read in
// steps of 1 to 7 bytes, "/f..." readToFile into a memory file, "/i..." readBody with a short idle
// limit, "/t..." throws, "/c..." answers and closes; any other path leaves the body to the
// server's drain.
//
// Rules: no crash or sanitizer report; no request whose body's end is unknown, or with two Host
// headers, reaches the handler; a body never gives more than its declared length nor more than a
// read asked for, and one that ends gave exactly its length; the call returns within
// kHangLimit (the helper aborts past it); the replies are a well-formed sequence of HTTP/1.1
// responses, one per handled request plus at most one error from the server itself, nothing after
// "Connection: close".
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check.h"
#include "http/message.h"
#include "http/server.h"

using namespace vq::http;
using Clock = std::chrono::steady_clock;

namespace {

// Short, so a head that never ends costs the fuzzer little.
constexpr std::chrono::milliseconds kHeadTimeout{200};
// Small enough that long heads reach the 431 path within libFuzzer's input sizes.
constexpr std::size_t kMaxHeadBytes = 2048;
// Small enough that both an unread body that is drained and one too long to drain are reachable.
constexpr std::uint64_t kDrainLimit = 4096;
// The limit "/b" reads up to: below most bodies the fuzzer writes, so the rest is drained.
constexpr std::size_t kReadLimit = 100;
// The idle limit "/i" sets: the input is written at once, so only a body that never comes waits.
constexpr std::chrono::milliseconds kIdleLimit{50};
// Bytes "/f" asks readToFile for at once: several calls for a body of a few hundred bytes.
constexpr std::uint64_t kFileStep = 64;
// The longest one input may take. The client always closes its side after the input, so nothing
// legitimately waits longer than the head deadline; 3 s of closing grace and a loaded shared
// machine make up the rest.
constexpr std::chrono::seconds kHangLimit{8};

struct Served {
  std::string method;
};

std::vector<Served> served;
int memFile = -1;

void checkBound(const std::optional<std::uint64_t>& declared, std::uint64_t taken, const std::string& what) {
  if (declared) VQ_FUZZ_CHECK(taken <= *declared, what);
}

// Reads the body in steps of 1 to 7 bytes, each into a buffer of exactly that size so that a
// write past the step is an AddressSanitizer report. Returns the bytes taken; sets ended when
// the body said it was over.
std::uint64_t readInSteps(BodyReader& body, const std::optional<std::uint64_t>& declared, std::uint64_t taken,
                          bool& ended) {
  for (;;) {
    std::size_t n = 1 + taken % 7;
    std::vector<char> buf(n);
    std::size_t got = body.read(buf.data(), n);
    VQ_FUZZ_CHECK(got <= n, "read gave more than asked");
    if (got == 0) {
      ended = true;
      return taken;
    }
    taken += got;
    checkBound(declared, taken, "stepwise read past the declared length");
  }
}

std::uint64_t readIntoFile(BodyReader& body, const std::optional<std::uint64_t>& declared, bool& ended) {
  VQ_FUZZ_CHECK(::ftruncate(memFile, 0) == 0 && ::lseek(memFile, 0, SEEK_SET) == 0, "memory file reset");
  std::uint64_t taken = 0;
  for (;;) {
    auto before = body.remaining();
    BodyToFile r = body.readToFile(memFile, kFileStep);
    VQ_FUZZ_CHECK(r.written <= kFileStep, "readToFile wrote more than asked");
    if (before) VQ_FUZZ_CHECK(r.written <= *before, "readToFile wrote past the body's end");
    taken += r.written;
    checkBound(declared, taken, "readToFile past the declared length");
    struct stat st {};
    VQ_FUZZ_CHECK(::fstat(memFile, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == taken,
                  "file holds other than the bytes reported written");
    if (r.outcome == BodyToFile::Outcome::Unsupported) return readInSteps(body, declared, taken, ended);
    if (r.outcome == BodyToFile::Outcome::BodyFailed) throw BodyError("body failed");
    VQ_FUZZ_CHECK(r.outcome == BodyToFile::Outcome::Done, "a memory file refused bytes");
    if (r.written == 0) {
      ended = true;
      return taken;
    }
  }
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// A request reaches a handler only when its body's end is known: a Transfer-Encoding must end in
// "chunked" (else the body runs into the next request on the connection: smuggling), and a single
// Host names the site (RFC 9112 sections 6.1 and 3.2).
void checkFraming(const Request& req, const std::optional<std::uint64_t>& declared) {
  std::string codings;
  int hosts = 0;
  for (const auto& h : req.headers.entries()) {
    std::string name = lowerAscii(h.name);
    if (name == "transfer-encoding") codings += (codings.empty() ? "" : ",") + lowerAscii(h.value);
    if (name == "host") ++hosts;
  }
  VQ_FUZZ_CHECK(hosts <= 1, "a request with two Host headers was served");
  if (codings.empty()) return;
  std::string_view last(codings);
  if (auto comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  VQ_FUZZ_CHECK(last == "chunked", "served with a body of unknown length, Transfer-Encoding: " + codings);
  VQ_FUZZ_CHECK(!declared.has_value(), "a chunked body read by a declared length");
}

void handle(Request& req, Response& resp) {
  served.push_back({req.method});
  VQ_FUZZ_CHECK(req.path == "*" || (!req.path.empty() && req.path.front() == '/'), req.path);
  BodyReader& body = *req.body;
  const auto declared = body.remaining();
  checkFraming(req, declared);
  const char mode = req.path.size() > 1 ? req.path[1] : '\0';
  std::uint64_t taken = 0;
  bool ended = false;
  try {
    switch (mode) {
      case 'b': {
        std::string got = req.readBody(kReadLimit);
        VQ_FUZZ_CHECK(got.size() <= kReadLimit, "readBody past its limit");
        taken = got.size();
        ended = got.size() < kReadLimit;
        break;
      }
      case 's': taken = readInSteps(body, declared, 0, ended); break;
      case 'f': taken = readIntoFile(body, declared, ended); break;
      case 'i': {
        body.setIdleLimit(kIdleLimit);
        taken = req.readBody(SIZE_MAX).size();
        ended = true;
        break;
      }
      case 't': throw std::runtime_error("handler failure");
      case 'c': resp.close = true; break;
      default: break;
    }
  } catch (const BodyError&) {
    resp.status = 400;
  }
  checkBound(declared, taken, "body read past its declared length");
  if (ended && declared) {
    VQ_FUZZ_CHECK(taken == *declared, "body ended short of its declared length without an error");
    VQ_FUZZ_CHECK(body.remaining() == std::optional<std::uint64_t>(0), "ended body still has bytes to come");
  }
  resp.headers.set("Content-Type", "text/plain");
  resp.write("taken " + std::to_string(taken) + "\n");
}

Server& server() {
  static Server* s = [] {
    ServerConfig cfg;
    cfg.headTimeout = kHeadTimeout;
    cfg.maxHeadBytes = kMaxHeadBytes;
    cfg.drainLimit = kDrainLimit;
    return new Server(handle, cfg);
  }();
  return *s;
}

// The client: writes the input, then closes its sending side; reads every reply until the server
// closes the connection. Aborts when that takes longer than kHangLimit.
std::string runClient(int fd, std::string_view input) {
  const auto deadline = Clock::now() + kHangLimit;
  std::string replies;
  bool sending = true;
  if (input.empty()) {
    ::shutdown(fd, SHUT_WR);
    sending = false;
  }
  char buf[16 * 1024];
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    int r = ::poll(&p, 1, 100);
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "connection still open after %lld s: the server hangs\n",
                   static_cast<long long>(kHangLimit.count()));
      std::abort();
    }
    if (r <= 0) continue;
    if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
      // A server that closed early has stopped reading: the rest of the input has nowhere to go.
      if (input.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
        ::shutdown(fd, SHUT_WR);
        sending = false;
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) {
        replies.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        return replies;
      }
    }
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void checkReplies(const std::string& replies) {
  std::size_t pos = 0, finals = 0;
  bool closed = false;
  while (pos < replies.size()) {
    std::string_view rest(replies.data() + pos, replies.size() - pos);
    VQ_FUZZ_CHECK(!closed, "bytes after a reply that closed the connection");
    auto headEnd = rest.find("\r\n\r\n");
    VQ_FUZZ_CHECK(headEnd != std::string_view::npos, rest);
    std::string_view head = rest.substr(0, headEnd + 2);
    VQ_FUZZ_CHECK(head.size() > 13 && head.substr(0, 9) == "HTTP/1.1 " && head[9] >= '1' && head[9] <= '5' &&
                      isDigit(head[10]) && isDigit(head[11]) && head[12] == ' ',
                  head);
    int status = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
    std::optional<std::uint64_t> length;
    bool close = false;
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
      std::size_t eol = head.find("\r\n", at);
      std::string_view line = head.substr(at, eol - at);
      at = eol + 2;
      auto colon = line.find(": ");
      VQ_FUZZ_CHECK(colon != std::string_view::npos && colon > 0, line);
      std::string_view name = line.substr(0, colon), value = line.substr(colon + 2);
      if (name == "Content-Length") {
        VQ_FUZZ_CHECK(!length && !value.empty() && value.size() < 20, line);
        std::uint64_t n = 0;
        for (char c : value) {
          VQ_FUZZ_CHECK(isDigit(c), line);
          n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        length = n;
      }
      if (name == "Connection" && value == "close") close = true;
    }
    pos += headEnd + 4;
    if (status < 200) {
      VQ_FUZZ_CHECK(status == 100, head);
      continue;
    }
    // Replies past the handled requests come from the server itself: an error, then the end.
    bool fromServer = finals >= served.size();
    if (fromServer) VQ_FUZZ_CHECK(status >= 400 && close, head);
    bool bodiless = status == 204 || status == 304 || (!fromServer && served[finals].method == "HEAD");
    if (!bodiless) {
      VQ_FUZZ_CHECK(length.has_value(), head);
      VQ_FUZZ_CHECK(*length <= replies.size() - pos, "reply body cut short");
      pos += static_cast<std::size_t>(*length);
    }
    ++finals;
    closed = close;
  }
  VQ_FUZZ_CHECK(finals >= served.size() && finals <= served.size() + 1,
                "replies: " + std::to_string(finals) + ", handled requests: " + std::to_string(served.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (memFile < 0) {
    memFile = ::memfd_create("fuzz-body", MFD_CLOEXEC);
    if (memFile < 0) {
      std::perror("memfd_create");
      std::abort();
    }
  }
  Server& s = server();
  served.clear();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
    std::abort();
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string replies;
  std::thread client([&] { replies = runClient(fds[1], input); });
  s.serveAccepted(fds[0], "127.0.0.1:50000");  // closes fds[0]
  client.join();
  ::close(fds[1]);
  checkReplies(replies);
  return 0;
}
