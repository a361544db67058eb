#include "platform/socket.h"

#include "platform/socket_address.h"
#include "platform/wait_time.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"
#include "platform/retry.h"

namespace vq::platform {
namespace {

// The largest piece one sendfile call is asked for; the kernel moves at most about this much
// per call anyway, and the count must fit its ssize_t result.
constexpr std::uint64_t kSendFilePiece = 1u << 30;

// Binds fd to addr and listens; closes fd and gives the error number on failure.
int bindAndListen(int fd, const SocketAddress& addr) {
  int one = 1;
  // A port left in TIME_WAIT by an earlier run can be taken again; a port another socket
  // listens on still cannot.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, addr.get(), static_cast<socklen_t>(addr.length)) == 0 && ::listen(fd, SOMAXCONN) == 0) return 0;
  // Saved before close(), which may change errno.
  int err = errno;
  ::close(fd);
  return err;
}

// Sets O_NONBLOCK on a socket for a scope, and takes it off again: sendfile has no per-call
// flag that says "do not wait".
class NonBlocking {
 public:
  NonBlocking(int fd, bool on) : fd_(fd), flags_(on ? ::fcntl(fd, F_GETFL) : -1) {
    if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) {
      ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    } else {
      flags_ = -1;
    }
  }
  // The error of a send that failed stays in errno.
  ~NonBlocking() {
    if (flags_ < 0) return;
    const int err = errno;
    ::fcntl(fd_, F_SETFL, flags_);
    errno = err;
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

}  // namespace

void prepareSockets() {
  static std::once_flag once;
  // The disposition holds for the whole process. call_once also makes a second thread wait until
  // it is set, so neither can send too early.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int lastSocketError() { return errno; }

std::string socketErrorText(int err) { return errorText(err); }

void Socket::close() {
  if (s_ != kNoSocket) ::close(s_);
  s_ = kNoSocket;
}

IoResult Socket::receive(void* buf, std::size_t n) const {
  if (wait_) wait_->begin(PeerWait::Direction::Reading);
  ssize_t got = retryOnInterrupt([&] { return ::recv(s_, buf, n, 0); });
  if (got > 0) {
    moved();
    return {static_cast<std::size_t>(got), IoStatus::Ok, 0};
  }
  if (got == 0) return {0, IoStatus::Eof, 0};
  return {0, IoStatus::Failed, errno};
}

IoResult Socket::receiveNow(void* buf, std::size_t n) const {
  ssize_t got = retryOnInterrupt([&] { return ::recv(s_, buf, n, MSG_DONTWAIT); });
  if (got > 0) {
    moved();
    return {static_cast<std::size_t>(got), IoStatus::Ok, 0};
  }
  if (got == 0) return {0, IoStatus::Eof, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, IoStatus::WouldBlock, 0};
  return {0, IoStatus::Failed, errno};
}

IoResult Socket::peekNow(void* buf, std::size_t n) const {
  ssize_t got = retryOnInterrupt([&] { return ::recv(s_, buf, n, MSG_PEEK | MSG_DONTWAIT); });
  if (got > 0) return {static_cast<std::size_t>(got), IoStatus::Ok, 0};
  if (got == 0) return {0, IoStatus::Eof, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, IoStatus::WouldBlock, 0};
  return {0, IoStatus::Failed, errno};
}

bool Socket::awaitRoom() const {
  if (wait_) wait_->begin(PeerWait::Direction::Writing);
  WaitTime left(sendStall_.count() > 0 ? sendStall_ : std::chrono::milliseconds(-1));
  pollfd p{s_, POLLOUT, 0};
  // The time left is read again after an interruption.
  int r = retryOnInterrupt([&] { return ::poll(&p, 1, left.millis()); });
  if (r == 0) errno = ETIMEDOUT;
  // Room, or an error (a shutdown, a reset) that the next send reports.
  return r > 0;
}

bool Socket::sendAll(const void* buf, std::size_t n) const {
  std::string_view one(static_cast<const char*>(buf), n);
  return sendParts(&one, 1);
}

bool Socket::sendParts(const std::string_view* parts, std::size_t count) const {
  std::vector<iovec> iov;
  iov.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!parts[i].empty()) iov.push_back({const_cast<char*>(parts[i].data()), parts[i].size()});
  }
  const int flags = MSG_NOSIGNAL | (watched() ? MSG_DONTWAIT : 0);
  std::size_t at = 0;
  while (at < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + at;
    msg.msg_iovlen = std::min<std::size_t>(iov.size() - at, IOV_MAX);
    ssize_t w = retryOnInterrupt([&] { return ::sendmsg(s_, &msg, flags); });
    if (w < 0) {
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && watched() && awaitRoom()) continue;
      return false;
    }
    moved();
    auto left = static_cast<std::size_t>(w);
    while (at < iov.size() && left >= iov[at].iov_len) {
      left -= iov[at].iov_len;
      ++at;
    }
    if (at < iov.size() && left > 0) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
      iov[at].iov_len -= left;
    }
  }
  return true;
}

void Socket::sendNow(std::string_view bytes) const {
  (void)retryOnInterrupt([&] { return ::send(s_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
}

bool Socket::sendFileRegion(int fileFd, std::uint64_t offset, std::uint64_t length) const {
  off_t off = static_cast<off_t>(offset);
  // A watched socket never blocks inside sendfile: a full send buffer ends the call, and the
  // wait for room is one that has a limit and that a shutdown ends.
  NonBlocking nonBlocking(s_, watched());
  while (length > 0) {
    auto want = static_cast<std::size_t>(std::min(length, kSendFilePiece));
    ssize_t w = retryOnInterrupt([&] { return ::sendfile(s_, fileFd, &off, want); });
    if (w < 0) {
      if (errno == EAGAIN && awaitRoom()) continue;
      return false;
    }
    if (w == 0) return false;  // the file is shorter than promised
    moved();
    length -= static_cast<std::uint64_t>(w);
  }
  return true;
}

void Socket::watch(std::chrono::milliseconds stall, PeerWait* wait) {
  sendStall_ = stall;
  wait_ = wait;
  // With the send buffer grown to megabytes, a reader that takes a little at a time would free
  // no room the kernel tells of (it waits until a third of the buffer is free) for seconds, and
  // look stalled; with few bytes left unsent, room comes as soon as the peer takes some.
  int lowat = static_cast<int>(kUnsentBytes);
  ::setsockopt(s_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
}

void Socket::setCork(bool on) const {
  int v = on ? 1 : 0;
  ::setsockopt(s_, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

void Socket::setNoDelay() const {
  int one = 1;
  ::setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Socket::shutdownWrite() const { ::shutdown(s_, SHUT_WR); }

int Socket::localPort() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  return portOf(ss);
}

void Socket::interruptAccept() {
  // On Linux shutting the listener down wakes accept() at once; the descriptor stays open until
  // the owner destroys it, so its number cannot pass to a new socket while accept() still uses it.
  acceptInterrupted_ = true;
  ::shutdown(s_, SHUT_RDWR);
}

void shutdownBoth(NativeSocket s) { ::shutdown(s, SHUT_RDWR); }

bool hasWaitingBytes(NativeSocket s) {
  char peek;
  // The end of the stream gives 0 and an error or an empty queue gives -1, so all of these answer
  // false.
  return retryOnInterrupt([&] { return ::recv(s, &peek, 1, MSG_PEEK | MSG_DONTWAIT); }) > 0;
}

Wakeup::Wakeup() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  readEnd_ = fds[0];
  writeEnd_ = fds[1];
}

Wakeup::~Wakeup() {
  ::close(readEnd_);
  ::close(writeEnd_);
}

// Nothing reads the byte back, which keeps the pipe readable. If repeated calls fill the pipe, the
// non-blocking write fails instead of hanging, and the result can be ignored because the pipe is
// readable already.
void Wakeup::fire() {
  char b = 1;
  (void)!retryOnInterrupt([&] { return ::write(writeEnd_, &b, 1); });
}

Readiness waitReadable(NativeSocket s, std::chrono::milliseconds timeout, const Wakeup* wake) {
  for (WaitTime left(timeout);;) {
    pollfd p[2] = {{s, POLLIN, 0}, {wake ? wake->waitable() : -1, POLLIN, 0}};
    // The time left is read again after an interruption.
    int r = retryOnInterrupt([&] { return ::poll(p, wake ? 2 : 1, left.millis()); });
    if (r < 0) return Readiness::Failed;
    if (r == 0) return Readiness::TimedOut;
    // Tested before the socket, so a fired wakeup wins even when bytes are waiting too.
    if (wake && (p[1].revents & POLLIN)) return Readiness::Woken;
    // Errors and hang-ups count as readable: the caller's next receive then reports them.
    if (p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) return Readiness::Readable;
  }
}

std::optional<Socket> listenTCP(int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  prepareSockets();
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int zero = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) == 0) {
      int err = bindAndListen(fd, anyAddress(AF_INET6, port));
      if (err == 0) return Socket(fd);
      // Only a missing IPv6 address or family leads on to IPv4. Another error, such as a port in
      // use, ends the call. bindAndListen has already closed fd in either case.
      if (err != EADDRNOTAVAIL && err != EAFNOSUPPORT) return std::nullopt;
    } else {
      ::close(fd);
    }
  }
  // No IPv6 here: an IPv4 socket on 0.0.0.0.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bindAndListen(fd, anyAddress(AF_INET, port)) != 0) return std::nullopt;
  return Socket(fd);
}

Accepted accept(const Socket& listener) {
  Accepted out;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int fd = ::accept4(listener.native(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (fd >= 0) {
    out.kind = Accepted::Kind::Connection;
    out.socket = Socket(fd);
    out.peer = addressText(ss, len);
    return out;
  }
  int err = errno;
  if (err == EINTR || err == ECONNABORTED) {
    out.kind = Accepted::Kind::Retry;
  } else if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EPROTO || err == EPERM ||
             err == ETIMEDOUT) {
    out.kind = Accepted::Kind::Pause;
  } else {
    // A listener shut down by interruptAccept ends here too, since accept4 then fails with EINVAL.
    out.kind = Accepted::Kind::Failed;
    out.error = std::strerror(err);
  }
  return out;
}

std::optional<Socket> connectTCP(const std::string& ip, int port, const std::string& from) {
  prepareSockets();
  auto to = numericAddress(ip, port);
  if (!to) return std::nullopt;
  // Owned from the start, so each early return below closes the descriptor.
  Socket s(::socket(to->family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return std::nullopt;
  if (!from.empty()) {
    // Port 0 fixes only the local address and leaves the port to the system. A local address of
    // the other family makes bind fail, and with it the call.
    auto local = numericAddress(from, 0);
    if (!local || ::bind(s.native(), local->get(), static_cast<socklen_t>(local->length)) != 0) return std::nullopt;
  }
  if (retryOnInterrupt([&] { return ::connect(s.native(), to->get(), static_cast<socklen_t>(to->length)); }) != 0) {
    return std::nullopt;
  }
  return s;
}

SocketToFile::~SocketToFile() { close(); }

bool SocketToFile::open() {
  // The pipe of an earlier move is used again; close() sets both ends to -1, so the next move
  // makes a new one.
  if (readEnd_ >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd_ = fds[0];
  writeEnd_ = fds[1];
  ::fcntl(writeEnd_, F_SETPIPE_SZ, static_cast<int>(kCapacity));
  return true;
}

void SocketToFile::close() {
  if (readEnd_ >= 0) {
    ::close(readEnd_);
    ::close(writeEnd_);
  }
  readEnd_ = writeEnd_ = -1;
}

SocketToFile::Result SocketToFile::move(const Socket& from, int fd, std::size_t n) {
  Result r;
  if (!open()) {
    r.status = Status::Unsupported;
    return r;
  }
  std::size_t ask = std::min(n, kCapacity);
  ssize_t in =
      retryOnInterrupt([&] { return ::splice(from.native(), nullptr, writeEnd_, nullptr, ask, SPLICE_F_MOVE); });
  if (in < 0 && (errno == EINVAL || errno == ENOSYS)) {
    r.status = Status::Unsupported;
    return r;
  }
  if (in <= 0) {
    r.status = Status::SocketFailed;
    return r;
  }
  if (PeerWait* w = from.peerWait()) w->moved();
  r.fromSocket = static_cast<std::size_t>(in);
  // Everything in the pipe goes to the file before the socket is read again.
  while (r.toFile < r.fromSocket) {
    ssize_t out = retryOnInterrupt(
        [&] { return ::splice(readEnd_, nullptr, fd, nullptr, r.fromSocket - r.toFile, SPLICE_F_MOVE); });
    if (out <= 0) {
      close();
      r.status = Status::FileFailed;
      return r;
    }
    r.toFile += static_cast<std::size_t>(out);
  }
  return r;
}

}  // namespace vq::platform
