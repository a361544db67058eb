#pragma once
// TCP sockets behind one small interface: one move-only owner of a socket, one retry rule for
// interrupted calls (inside the implementations, nowhere above), one send-all, waits with
// deadlines that a stop signal can cut short, and the kernel's shortcuts for moving file bytes
// (sending a file region, receiving a body into a file) where the system has them.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vq::platform {

#ifdef _WIN32
// A SOCKET is a kernel handle, not a C runtime descriptor.
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Makes the process ready for sockets; cheap after the first call, and every function here that
// opens a socket calls it. Windows starts Winsock. Linux ignores SIGPIPE: a peer that went away
// must fail a send with an error, and sendfile has no per-call flag that says so.
void prepareSockets();

// The error number of the calling thread's last failed socket call (errno, WSAGetLastError()).
int lastSocketError();
// The text of a socket error number in the words the program shows ("address already in use").
std::string socketErrorText(int err);

enum class IoStatus {
  Ok,          // bytes moved
  Eof,         // the peer ended its side of the stream
  WouldBlock,  // nothing is there yet (receiveNow only)
  Failed,      // the connection failed; error holds the system's error number
};

struct IoResult {
  std::size_t bytes = 0;
  IoStatus status = IoStatus::Ok;
  int error = 0;
};

// Since when a connection's thread has waited on its peer with no byte moved either way, for
// another thread that decides whether the connection is stalled. Only the connection's thread
// changes it; a wait that ends without a byte (a read's patience ran out, a deadline passed)
// leaves it open, so the next wait goes on counting from the first.
class PeerWait {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Direction : std::int64_t { Reading = 1, Writing = 2 };
  struct Open {
    Direction direction;
    Clock::time_point since;
  };

  // A wait on the peer begins now, unless one is open: then it only says which way it waits.
  void begin(Direction d) {
    const std::int64_t v = state_.load(std::memory_order_relaxed);
    if (v == 0) {
      begin(d, Clock::now());
    } else if ((v & 3) != static_cast<std::int64_t>(d)) {
      state_.store((v & ~std::int64_t{3}) | static_cast<std::int64_t>(d), std::memory_order_relaxed);
    }
  }
  // The same at a given instant (tests place waits in the past).
  void begin(Direction d, Clock::time_point at) {
    state_.store((at.time_since_epoch().count() << 2) | static_cast<std::int64_t>(d), std::memory_order_relaxed);
  }
  // Bytes moved: no wait is open. Costs no clock reading, so every read and write can say so.
  void moved() {
    if (state_.load(std::memory_order_relaxed) != 0) state_.store(0, std::memory_order_relaxed);
  }
  std::optional<Open> open() const {
    const std::int64_t v = state_.load(std::memory_order_relaxed);
    if (v == 0) return std::nullopt;
    return Open{static_cast<Direction>(v & 3), Clock::time_point(Clock::duration(v >> 2))};
  }

 private:
  // 0: no wait; otherwise the steady clock's count at its start, shifted, and the direction.
  std::atomic<std::int64_t> state_{0};
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket s) : s_(s) {}
  Socket(Socket&& o) noexcept
      : s_(std::exchange(o.s_, kNoSocket)),
        acceptInterrupted_(o.acceptInterrupted_),
        sendStall_(o.sendStall_),
        wait_(o.wait_) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  NativeSocket native() const { return s_; }
  explicit operator bool() const { return s_ != kNoSocket; }
  // Gives up ownership: the caller closes what it returns.
  NativeSocket release() { return std::exchange(s_, kNoSocket); }
  void close();

  // Watches the socket of a connection: a send fails (with the system's "timed out") once no
  // byte has left for `stall` (zero: it waits as long as it takes), and never blocks in the
  // system: it waits for room in a wait that a shutdown from another thread ends. The waits for
  // room and for bytes, and every byte moved, are told to `wait` (none: nobody is told). Where
  // the system allows it, at most kUnsentBytes then wait unsent in the system, so that a send's
  // progress follows what the peer takes.
  void watch(std::chrono::milliseconds stall, PeerWait* wait);
  // A reader over loopback taking 1 MiB every 20 ms was sent 64 MiB as fast with 128 KiB left
  // unsent as with no bound (and waited for at most 24 ms between sends instead of 41); with
  // 16 KiB it took ten times as long. Downloads ran at 3 GB/s with it as without.
  static constexpr std::size_t kUnsentBytes = 128 * 1024;
  PeerWait* peerWait() const { return wait_; }

  // One receive of at most n bytes, waiting for the first one.
  IoResult receive(void* buf, std::size_t n) const;
  // Only bytes that are already here: WouldBlock when there are none.
  IoResult receiveNow(void* buf, std::size_t n) const;
  // The bytes that are already here, left for the next receive: WouldBlock when there are none,
  // Eof when the peer has ended its side without sending any.
  IoResult peekNow(void* buf, std::size_t n) const;
  // All n bytes; false when the connection failed before they were all handed to the system, or
  // no byte left within the stall limit.
  bool sendAll(const void* buf, std::size_t n) const;
  bool sendAll(std::string_view s) const { return sendAll(s.data(), s.size()); }
  // Several buffers, with as few system calls as the system allows.
  bool sendParts(const std::string_view* parts, std::size_t count) const;
  // What the send buffer takes at once, never waiting; the rest is dropped.
  void sendNow(std::string_view bytes) const;
  // Sends length bytes of the open file fileFd (a C runtime descriptor) from offset, not
  // relying on the file's position; false when the connection fails or the file is shorter than promised.
  bool sendFileRegion(int fileFd, std::uint64_t offset, std::uint64_t length) const;
  // While corked, only full segments leave; uncorking sends what is left at once. Where the
  // system has no such switch nothing happens.
  void setCork(bool on) const;
  // Small replies leave at once instead of waiting for the acknowledgement of earlier bytes.
  void setNoDelay() const;
  void shutdownWrite() const;
  void shutdownBoth() const;
  // The local port the socket is bound to; 0 when it cannot be read.
  int localPort() const;

  // Wakes a thread blocked in accept() on this listening socket, now and for good. Windows
  // wakes it only by closing the socket, so afterwards the socket may only be destroyed.
  void interruptAccept();

 private:
  // Whether sends wait for room themselves (with the stall limit) instead of blocking.
  bool watched() const { return sendStall_.count() > 0 || wait_ != nullptr; }
  // Waits for room to send after a send found none; false when none came within the stall limit.
  bool awaitRoom() const;
  void moved() const {
    if (wait_) wait_->moved();
  }

  NativeSocket s_ = kNoSocket;
  bool acceptInterrupted_ = false;
  std::chrono::milliseconds sendStall_{0};
  PeerWait* wait_ = nullptr;
};

// For a table that ends connections owned by other threads: shuts both directions down (the
// owner's blocked receive sees the end of the stream; the socket stays the owner's to close).
void shutdownBoth(NativeSocket s);
// Whether bytes wait to be received on s, without taking them.
bool hasWaitingBytes(NativeSocket s);

enum class Readiness {
  Readable,  // bytes, the end of the stream or an error wait on the socket
  TimedOut,
  Woken,  // the wakeup fired
  Failed,
};

// Becomes readable, for good, once fired: a wait on a socket can wait on it too. Windows can
// wait only on sockets, so there it is a connected loopback pair; on Linux a pipe.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void fire();
  // The end a wait watches.
  NativeSocket waitable() const { return readEnd_; }

 private:
  NativeSocket readEnd_ = kNoSocket;
  NativeSocket writeEnd_ = kNoSocket;
};

// Waits until s is readable, for at most timeout (negative: no limit), or until wake fires.
// Interrupted waits go on with the time that is left.
Readiness waitReadable(NativeSocket s, std::chrono::milliseconds timeout, const Wakeup* wake = nullptr);

// Opens a TCP socket listening on every interface at port (0: the system picks one). Where the
// system allows it one socket serves IPv4 and IPv6 clients. A port another socket holds is
// refused, also on Windows, where that takes an exclusive-use option.
std::optional<Socket> listenTCP(int port);

struct Accepted {
  enum class Kind {
    Connection,  // socket and peer are set
    Retry,       // a connection aborted before it was taken, or an interrupted call: go on
    Pause,       // out of descriptors, memory or buffers for now: wait a little, then go on
    Failed,      // the listener is unusable; error tells why
  };
  Kind kind = Kind::Failed;
  Socket socket;
  std::string peer;  // "host:port", IPv6 hosts in brackets, IPv4 clients of a dual-stack socket as IPv4
  std::string error;
};

Accepted accept(const Socket& listener);

// A client connection to ip (a numeric IPv4 or IPv6 address) at port, from the local address
// from (empty: the system chooses); nullopt when refused, lastSocketError() says why.
std::optional<Socket> connectTCP(const std::string& ip, int port, const std::string& from = "");

// The 16 bytes of a numeric IPv6 address written as text; nullopt when it is not one.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(const std::string& text);

// Moves body bytes from a connection's socket into a file inside the kernel, where the system
// can (Linux: splice through a pipe kept for the life of the connection, so the bytes never
// pass through user memory). Where it cannot, every move is Unsupported and the caller copies
// through a buffer of its own.
class SocketToFile {
 public:
  // The most one move takes from the socket: the pipe's size, like a copy buffer's.
  static constexpr std::size_t kCapacity = 256 * 1024;
  enum class Status { Moved, SocketFailed, FileFailed, Unsupported };
  struct Result {
    std::size_t fromSocket = 0;  // bytes taken from the socket
    std::size_t toFile = 0;      // of those, the bytes written to the file
    Status status = Status::Moved;
  };

  SocketToFile() = default;
  SocketToFile(const SocketToFile&) = delete;
  SocketToFile& operator=(const SocketToFile&) = delete;
  ~SocketToFile();

  // One receive of at most min(n, kCapacity) bytes from the socket, all written to fd at its
  // current position before it returns. The receive waits for its first byte.
  Result move(const Socket& from, int fd, std::size_t n);

 private:
  bool open();
  // Also drops what the pipe still holds, so bytes the file refused never reach the next file.
  void close();
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

}  // namespace vq::platform
