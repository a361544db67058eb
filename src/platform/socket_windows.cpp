#include "platform/socket.h"

#include "platform/retry.h"
#include "platform/socket_address.h"
#include "platform/wait_time.h"

// windows.h first, in a block of its own: the headers after it use its types.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/wide_windows.h"

namespace vq::platform {
namespace {

// One send or receive call takes an int count: pieces stay well below that.
constexpr std::size_t kIoPiece = 1u << 30;
// The buffer a file region goes through on its way to the socket: Windows has no splice, and
// TransmitFile serves at most two transfers at once on client editions and under 2 GiB a call,
// so parallel downloads go through a plain read and send loop.
constexpr std::size_t kFileCopyBuffer = 256 * 1024;
// Buffers one WSASend call takes; more parts go in further calls.
constexpr std::size_t kMaxSendParts = 64;

SOCKET raw(NativeSocket s) { return static_cast<SOCKET>(s); }

// Runs a Winsock call again while a blocking call was cancelled by an interruption.
template <class Call>
auto retry(Call call) {
  return retryOnInterrupt(call, [](auto r) { return r == SOCKET_ERROR && WSAGetLastError() == WSAEINTR; });
}

// A new socket that child processes do not inherit.
SOCKET newSocket(int family, int type, int protocol) {
  prepareSockets();
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Binds s to addr and listens; closes s and gives the error number on failure.
int bindAndListen(SOCKET s, const SocketAddress& addr) {
  // Without it, a second socket that asks for SO_REUSEADDR could bind the same port and take
  // its connections; with it, the port is this socket's alone (and "next free port" works).
  BOOL one = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) == 0 &&
      ::bind(s, addr.get(), addr.length) == 0 && ::listen(s, SOMAXCONN) == 0) {
    return 0;
  }
  int err = WSAGetLastError();
  ::closesocket(s);
  return err;
}

void setBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
}

// Makes a socket non-blocking for a scope, and blocking again after it: Winsock has no per-call
// "do not wait".
class NonBlocking {
 public:
  NonBlocking(SOCKET s, bool on) : s_(s), on_(on) {
    if (on_) setBlocking(s_, false);
  }
  // The error of a send that failed stays the thread's last one.
  ~NonBlocking() {
    if (!on_) return;
    const int err = WSAGetLastError();
    setBlocking(s_, true);
    ::WSASetLastError(err);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  SOCKET s_;
  bool on_;
};

// One receive of at most n bytes, waiting for the first one.
int receiveOnce(SOCKET s, void* buf, std::size_t n) {
  int want = static_cast<int>(std::min(n, kIoPiece));
  return retry([&] { return ::recv(s, static_cast<char*>(buf), want, 0); });
}

}  // namespace

void prepareSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

int lastSocketError() { return WSAGetLastError(); }

std::string socketErrorText(int err) {
  // The errors a user meets most, in the same words the program uses on Linux.
  switch (err) {
    case WSAEADDRINUSE: return "address already in use";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    case WSAEACCES: return "permission denied";
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    default: break;
  }
  wchar_t* text = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(err);
  if (text) ::LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] + 32);
  }
  return s;
}

void Socket::close() {
  // A listener whose accept was interrupted is closed already; closing its number again could
  // close a newer socket that Windows gave the same number.
  if (s_ != kNoSocket && !acceptInterrupted_) ::closesocket(raw(s_));
  s_ = kNoSocket;
}

IoResult Socket::receive(void* buf, std::size_t n) const {
  if (wait_) wait_->begin(PeerWait::Direction::Reading);
  int got = receiveOnce(raw(s_), buf, n);
  if (got > 0) {
    moved();
    return {static_cast<std::size_t>(got), IoStatus::Ok, 0};
  }
  if (got == 0) return {0, IoStatus::Eof, 0};
  return {0, IoStatus::Failed, WSAGetLastError()};
}

IoResult Socket::receiveNow(void* buf, std::size_t n) const {
  // Winsock has no per-call "don't wait": a wait of no time tells whether a receive would.
  WSAPOLLFD p{raw(s_), POLLRDNORM, 0};
  int r = ::WSAPoll(&p, 1, 0);
  if (r < 0) return {0, IoStatus::Failed, WSAGetLastError()};
  if (r == 0) return {0, IoStatus::WouldBlock, 0};
  int got = receiveOnce(raw(s_), buf, n);
  if (got > 0) {
    moved();
    return {static_cast<std::size_t>(got), IoStatus::Ok, 0};
  }
  if (got == 0) return {0, IoStatus::Eof, 0};
  return {0, IoStatus::Failed, WSAGetLastError()};
}

IoResult Socket::peekNow(void* buf, std::size_t n) const {
  WSAPOLLFD p{raw(s_), POLLRDNORM, 0};
  int r = ::WSAPoll(&p, 1, 0);
  if (r < 0) return {0, IoStatus::Failed, WSAGetLastError()};
  if (r == 0) return {0, IoStatus::WouldBlock, 0};
  int want = static_cast<int>(std::min(n, kIoPiece));
  int got = retry([&] { return ::recv(raw(s_), static_cast<char*>(buf), want, MSG_PEEK); });
  if (got > 0) return {static_cast<std::size_t>(got), IoStatus::Ok, 0};
  if (got == 0) return {0, IoStatus::Eof, 0};
  return {0, IoStatus::Failed, WSAGetLastError()};
}

bool Socket::awaitRoom() const {
  if (wait_) wait_->begin(PeerWait::Direction::Writing);
  WaitTime left(sendStall_.count() > 0 ? sendStall_ : std::chrono::milliseconds(-1));
  WSAPOLLFD p{raw(s_), POLLWRNORM, 0};
  // The time left is read again after an interruption.
  int r = retry([&] { return ::WSAPoll(&p, 1, left.millis()); });
  if (r == 0) ::WSASetLastError(WSAETIMEDOUT);
  // Room, or an error (a shutdown, a reset) that the next send reports.
  return r > 0;
}

bool Socket::sendAll(const void* buf, std::size_t n) const {
  const char* p = static_cast<const char*>(buf);
  // A watched socket never blocks inside send: a full send buffer ends the call, and the wait
  // for room is one that has a limit and that a shutdown ends.
  NonBlocking nonBlocking(raw(s_), watched());
  while (n > 0) {
    int want = static_cast<int>(std::min(n, kIoPiece));
    int w = retry([&] { return ::send(raw(s_), p, want, 0); });
    if (w == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK && watched() && awaitRoom()) continue;
      return false;
    }
    moved();
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Socket::sendParts(const std::string_view* parts, std::size_t count) const {
  std::vector<WSABUF> bufs;
  bufs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A WSABUF counts in ULONG: a larger part goes in several.
    for (std::size_t from = 0; from < parts[i].size(); from += kIoPiece) {
      std::size_t len = std::min(kIoPiece, parts[i].size() - from);
      bufs.push_back({static_cast<ULONG>(len), const_cast<char*>(parts[i].data() + from)});
    }
  }
  NonBlocking nonBlocking(raw(s_), watched());
  std::size_t at = 0;
  while (at < bufs.size()) {
    DWORD sent = 0;
    auto batch = static_cast<DWORD>(std::min(bufs.size() - at, kMaxSendParts));
    int r = retry([&] { return ::WSASend(raw(s_), bufs.data() + at, batch, &sent, 0, nullptr, nullptr); });
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK && watched() && awaitRoom()) continue;
      return false;
    }
    moved();
    std::size_t left = sent;
    while (at < bufs.size() && left >= bufs[at].len) {
      left -= bufs[at].len;
      ++at;
    }
    if (at < bufs.size() && left > 0) {
      bufs[at].buf += left;
      bufs[at].len -= static_cast<ULONG>(left);
    }
  }
  return true;
}

void Socket::sendNow(std::string_view bytes) const {
  setBlocking(raw(s_), false);
  (void)::send(raw(s_), bytes.data(), static_cast<int>(std::min(bytes.size(), kIoPiece)), 0);
  setBlocking(raw(s_), true);
}

bool Socket::sendFileRegion(int fileFd, std::uint64_t offset, std::uint64_t length) const {
  auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fileFd));
  if (file == INVALID_HANDLE_VALUE) return false;
  auto buf = std::make_unique<char[]>(kFileCopyBuffer);
  while (length > 0) {
    DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(length, kFileCopyBuffer));
    // The offset travels with each read, so the handle's own position does not matter.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(file, buf.get(), want, &got, &at) || got == 0) return false;  // shorter than promised
    if (!sendAll(buf.get(), got)) return false;
    offset += got;
    length -= got;
  }
  return true;
}

void Socket::watch(std::chrono::milliseconds stall, PeerWait* wait) {
  sendStall_ = stall;
  wait_ = wait;
}

// Windows has no cork: a reply with a file goes out in the copy buffer's large sends anyway.
void Socket::setCork(bool) const {}

void Socket::setNoDelay() const {
  BOOL one = TRUE;
  ::setsockopt(raw(s_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void Socket::shutdownWrite() const { ::shutdown(raw(s_), SD_SEND); }

int Socket::localPort() const {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(raw(s_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  return portOf(ss);
}

void Socket::interruptAccept() {
  // Shutting a listener down does not wake accept() on Windows; closing it does.
  if (s_ != kNoSocket && !acceptInterrupted_) ::closesocket(raw(s_));
  acceptInterrupted_ = true;
}

void shutdownBoth(NativeSocket s) {
  ::shutdown(raw(s), SD_BOTH);
  // Unlike Linux, Windows does not end a receive that another thread is already blocked in when
  // the socket is shut down here (only the peer's end of the stream would); cancelling the
  // socket's pending I/O ends it, and the owner sees the receive fail. A receive that starts
  // later fails at once on the shut-down socket.
  ::CancelIoEx(reinterpret_cast<HANDLE>(raw(s)), nullptr);
}

bool hasWaitingBytes(NativeSocket s) {
  u_long waiting = 0;
  return ::ioctlsocket(raw(s), FIONREAD, &waiting) == 0 && waiting > 0;
}

Wakeup::Wakeup() {
  // A connected pair over loopback: WSAPoll waits on sockets only, never on pipes. The listener
  // that makes it is bound to 127.0.0.1 alone, so no other machine can ever reach it.
  Socket listener(newSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  std::optional<Socket> writer;
  Accepted reader;
  if (listener && bindAndListen(raw(listener.native()), *numericAddress("127.0.0.1", 0)) == 0) {
    writer = connectTCP("127.0.0.1", listener.localPort());
  } else {
    (void)listener.release();  // bindAndListen closed it
  }
  if (writer) reader = accept(listener);
  if (reader.kind != Accepted::Kind::Connection)
    throw std::runtime_error("the wakeup's loopback pair could not be made");
  readEnd_ = reader.socket.release();
  writeEnd_ = writer->release();
}

Wakeup::~Wakeup() {
  ::closesocket(raw(readEnd_));
  ::closesocket(raw(writeEnd_));
}

void Wakeup::fire() {
  char b = 1;
  (void)::send(raw(writeEnd_), &b, 1, 0);
}

Readiness waitReadable(NativeSocket s, std::chrono::milliseconds timeout, const Wakeup* wake) {
  for (WaitTime left(timeout);;) {
    WSAPOLLFD p[2] = {{raw(s), POLLRDNORM, 0}, {wake ? raw(wake->waitable()) : INVALID_SOCKET, POLLRDNORM, 0}};
    // The time left is read again after an interruption.
    int r = retry([&] { return ::WSAPoll(p, wake ? 2 : 1, left.millis()); });
    if (r == SOCKET_ERROR) return Readiness::Failed;
    if (r == 0) return Readiness::TimedOut;
    if (wake && (p[1].revents & POLLRDNORM)) return Readiness::Woken;
    if (p[0].revents & (POLLRDNORM | POLLERR | POLLHUP | POLLNVAL)) return Readiness::Readable;
  }
}

std::optional<Socket> listenTCP(int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  SOCKET s = newSocket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    DWORD zero = 0;
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero) == 0) {
      int err = bindAndListen(s, anyAddress(AF_INET6, port));
      if (err == 0) return Socket(s);
      if (err != WSAEADDRNOTAVAIL && err != WSAEAFNOSUPPORT) return std::nullopt;
    } else {
      ::closesocket(s);
    }
  }
  // No IPv6 here: an IPv4 socket on 0.0.0.0.
  s = newSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET || bindAndListen(s, anyAddress(AF_INET, port)) != 0) return std::nullopt;
  return Socket(s);
}

Accepted accept(const Socket& listener) {
  Accepted out;
  sockaddr_storage ss{};
  int len = sizeof ss;
  SOCKET s = ::accept(raw(listener.native()), reinterpret_cast<sockaddr*>(&ss), &len);
  if (s != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    out.kind = Accepted::Kind::Connection;
    out.socket = Socket(s);
    out.peer = addressText(ss, static_cast<std::size_t>(len));
    return out;
  }
  int err = WSAGetLastError();
  // A client that gave up before its connection was taken shows as a reset here.
  if (err == WSAEINTR || err == WSAECONNRESET || err == WSAECONNABORTED) {
    out.kind = Accepted::Kind::Retry;
  } else if (err == WSAEMFILE || err == WSAENOBUFS || err == WSAETIMEDOUT) {
    out.kind = Accepted::Kind::Pause;
  } else {
    out.kind = Accepted::Kind::Failed;
    out.error = socketErrorText(err);
  }
  return out;
}

std::optional<Socket> connectTCP(const std::string& ip, int port, const std::string& from) {
  auto to = numericAddress(ip, port);
  if (!to) return std::nullopt;
  Socket s(newSocket(to->family(), SOCK_STREAM, IPPROTO_TCP));
  if (!s) return std::nullopt;
  if (!from.empty()) {
    auto local = numericAddress(from, 0);
    if (!local || ::bind(raw(s.native()), local->get(), local->length) != 0) return std::nullopt;
  }
  if (retry([&] { return ::connect(raw(s.native()), to->get(), to->length); }) != 0) return std::nullopt;
  return s;
}

// No splice on Windows: the body goes through the caller's copy buffer (receive, then write).
SocketToFile::~SocketToFile() = default;
bool SocketToFile::open() { return false; }
void SocketToFile::close() {}
SocketToFile::Result SocketToFile::move(const Socket&, int, std::size_t) { return {0, 0, Status::Unsupported}; }

}  // namespace vq::platform
