// The socket room of the platform layer over real loopback sockets. Nothing here names a system:
// the same cases run on Linux and, cross-built, under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/socket.h"
#include "platform/interface_watch.h"
#include "platform/sendable_file.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "platform/udp.h"
#include "support/eventually.h"

using namespace std::chrono_literals;
using vq::platform::Accepted;
using vq::platform::IoStatus;
using vq::platform::Readiness;
using vq::platform::Socket;

namespace {

// A listener on a port the system picked, and one connection to it seen from both ends.
struct Pair {
  // One thread can play both ends because the system completes a loopback connection into the
  // listener's queue before accept is called. Failures throw, since the ASSERT macros return from
  // the function and cannot be used in a constructor.
  Pair() {
    auto l = vq::platform::listenTCP(0);
    if (!l) throw std::runtime_error("listen failed");
    listener = std::move(*l);
    port = listener.localPort();
    auto c = vq::platform::connectTCP("127.0.0.1", port);
    if (!c) throw std::runtime_error("connect failed");
    client = std::move(*c);
    Accepted a = vq::platform::accept(listener);
    if (a.kind != Accepted::Kind::Connection) throw std::runtime_error("accept failed");
    server = std::move(a.socket);
    peer = a.peer;
  }
  Socket listener, client, server;
  int port = 0;
  std::string peer;
};

// TCP keeps no message borders, so n bytes may arrive in several pieces and are gathered in a
// loop. An end or an error stops it early, and the shorter string then fails the caller's
// comparison. If the peer sends too little but stays open, the call keeps waiting.
std::string receiveExactly(const Socket& s, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    auto r = s.receive(out.data() + got, n - got);
    if (r.status != IoStatus::Ok) break;
    got += r.bytes;
  }
  out.resize(got);
  return out;
}

}  // namespace

TEST(PlatformSocket, ConnectsOverLoopbackAndCarriesBytesBothWays) {
  Pair p;
  EXPECT_GT(p.port, 0);
  EXPECT_EQ(p.peer.rfind("127.0.0.1:", 0), 0u) << p.peer;
  EXPECT_NE(p.peer, "127.0.0.1:" + std::to_string(p.port)) << "the peer is the client's port, not ours";

  ASSERT_TRUE(p.client.sendAll("ping"));
  EXPECT_EQ(receiveExactly(p.server, 4), "ping");
  // The empty part adds nothing and does not end the list: 2 + 0 + 2 + 1 bytes make the 5 read
  // below.
  std::string_view parts[] = {"po", "", "ng", "!"};
  ASSERT_TRUE(p.server.sendParts(parts, 4));
  EXPECT_EQ(receiveExactly(p.client, 5), "pong!");
}

TEST(PlatformSocket, ReceiveNowTellsNothingYetFromBytesAndFromTheEnd) {
  Pair p;
  char buf[8];
  EXPECT_EQ(p.server.receiveNow(buf, sizeof buf).status, IoStatus::WouldBlock);
  EXPECT_FALSE(vq::platform::hasWaitingBytes(p.server.native()));

  ASSERT_TRUE(p.client.sendAll("abc"));
  // sendAll returning does not mean the bytes have reached the other end, so without this wait
  // receiveNow could still answer WouldBlock.
  ASSERT_EQ(vq::platform::waitReadable(p.server.native(), 10s), Readiness::Readable);
  EXPECT_TRUE(vq::platform::hasWaitingBytes(p.server.native()));
  auto r = p.server.receiveNow(buf, sizeof buf);
  EXPECT_EQ(r.status, IoStatus::Ok);
  EXPECT_EQ(std::string(buf, r.bytes), "abc");

  // Closes only the client's sending side. With "abc" already read, the end of the stream is what
  // makes the server's socket readable.
  p.client.shutdownWrite();
  ASSERT_EQ(vq::platform::waitReadable(p.server.native(), 10s), Readiness::Readable);
  EXPECT_EQ(p.server.receiveNow(buf, sizeof buf).status, IoStatus::Eof);
}

TEST(PlatformSocket, AReadDeadlineEndsAWaitForBytesThatNeverCome) {
  Pair p;
  EXPECT_EQ(vq::platform::waitReadable(p.server.native(), 30ms), Readiness::TimedOut);

  // The stream takes over the server's end, so p.server must not be used from here on; p.client
  // stays connected to it.
  vq::http::Socket stream(std::move(p.server));
  char buf[8];
  boost::system::error_code ec;
  stream.setDeadline(vq::http::Socket::Clock::now() + 30ms);
  EXPECT_EQ(stream.readSome(buf, sizeof buf, ec), 0u);
  EXPECT_EQ(ec, boost::asio::error::timed_out);

  // Bytes that are there are read although the deadline has passed.
  ASSERT_TRUE(p.client.sendAll("x"));
  // This wait has its own limit of 10 seconds and makes sure the byte has arrived. The old
  // deadline is left in place on purpose, as the read below has to succeed in spite of it.
  ASSERT_TRUE(stream.waitReadable(10s));
  EXPECT_EQ(stream.readSome(buf, sizeof buf, ec), 1u);
  EXPECT_FALSE(ec);
}

TEST(PlatformSocket, APortInUseIsRefusedToASecondListener) {
  Pair p;
  EXPECT_FALSE(vq::platform::listenTCP(p.port)) << "a second listener took port " << p.port;

  std::string error;
  auto udp = vq::platform::UdpSocket::open(0, error);
  ASSERT_TRUE(udp) << error;
  auto second = vq::platform::UdpSocket::open(udp->port(), error);
  EXPECT_FALSE(second);
  EXPECT_EQ(error, "listen udp4 0.0.0.0:" + std::to_string(udp->port()) + ": bind: address already in use");
}

TEST(PlatformSocket, InterruptingAcceptWakesTheThreadBlockedInIt) {
  auto listener = vq::platform::listenTCP(0);
  ASSERT_TRUE(listener);
  Accepted result;
  // Starts as the one value the test rejects, so the final check passes only if accept really
  // stored another outcome.
  result.kind = Accepted::Kind::Connection;
  std::thread waiter([&] { result = vq::platform::accept(*listener); });
  // However the two threads interleave, the accept ends: before it starts the listener is
  // already unusable, after it starts the interruption wakes it.
  listener->interruptAccept();
  // The waiter writes result without a lock; joining first is what makes the read below well
  // defined.
  waiter.join();
  EXPECT_NE(result.kind, Accepted::Kind::Connection);
}

TEST(PlatformSocket, AWakeupEndsAWaitOnASocketAndStaysFired) {
  Pair p;
  vq::StopSignal stop;
  std::thread stopper([&] { stop.stop(); });
  // The client sends nothing and -1ms sets no limit, so only the stop signal can end this wait,
  // whether it fires before or after the wait begins.
  EXPECT_EQ(vq::platform::waitReadable(p.server.native(), -1ms, &stop.wakeup()), Readiness::Woken);
  stopper.join();
  // A later wait on the fired signal ends at once, also when the socket has bytes.
  ASSERT_TRUE(p.client.sendAll("x"));
  EXPECT_EQ(vq::platform::waitReadable(p.server.native(), -1ms, &stop.wakeup()), Readiness::Woken);

  std::string error;
  auto udp = vq::platform::UdpSocket::open(0, error);
  ASSERT_TRUE(udp) << error;
  char buf[16];
  vq::platform::UdpSocket::Datagram d;
  EXPECT_EQ(udp->receive(buf, sizeof buf, d, &stop.wakeup()), vq::platform::UdpSocket::Received::Stopped);
}

TEST(PlatformSocket, UdpCarriesADatagramAndTellsItsSenderAndTruncation) {
  std::string error;
  auto a = vq::platform::UdpSocket::open(0, error), b = vq::platform::UdpSocket::open(0, error);
  ASSERT_TRUE(a && b) << error;
  // Both datagrams are sent before either is read. UDP keeps them apart, so the first receive
  // gives the 5 bytes of "hello", not 15 bytes run together.
  ASSERT_TRUE(a->sendTo({127, 0, 0, 1}, b->port(), "hello"));
  ASSERT_TRUE(a->sendTo({127, 0, 0, 1}, b->port(), "0123456789"));
  char buf[8];
  vq::platform::UdpSocket::Datagram d;
  ASSERT_EQ(b->receive(buf, sizeof buf, d, nullptr), vq::platform::UdpSocket::Received::Datagram);
  EXPECT_EQ(std::string(buf, d.size), "hello");
  EXPECT_FALSE(d.truncated);
  EXPECT_EQ(d.from, (vq::platform::IPv4{127, 0, 0, 1}));
  ASSERT_EQ(b->receive(buf, sizeof buf, d, nullptr), vq::platform::UdpSocket::Received::Datagram);
  // The buffer takes 8 of the 10 bytes; the flag is how the caller learns that the "89" is lost.
  EXPECT_EQ(std::string(buf, d.size), "01234567");
  EXPECT_TRUE(d.truncated);
}

TEST(PlatformSocket, SendsAFileRegionByteForByte) {
  // Bytes that a text-mode file would change (LF, CR LF, ^Z) and a region that starts inside
  // the file and ends before its end.
  std::string content;
  // Six different bytes repeat, so a region sent from the wrong place shows unless it is off by a
  // multiple of 6: offset 7 must begin with the carriage return (7 % 6 = 1), not with the line
  // feed at offset 0.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>("\n\r\x1a\0ab"[i % 6]);
  Pair p;
  auto path = (std::filesystem::temp_directory_path() / ("vq-sendfile-" + std::to_string(p.port))).string();
  {
    // The inner scope closes the stream, which flushes it, before the file is opened for sending.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  struct Case {
    std::uint64_t offset, length;
  };
  for (Case c : {Case{0, content.size()}, Case{7, 1}, Case{4097, 270001}}) {
    auto file = vq::platform::openForSending(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, content.size());
    // The send needs its own thread: a region of 270001 bytes can be more than the socket buffers
    // hold, and it would then block for good if this thread were not reading at the same time.
    std::thread sender([&] { EXPECT_TRUE(p.server.sendFileRegion(file->handle.fd(), c.offset, c.length)); });
    std::string got = receiveExactly(p.client, c.length);
    sender.join();
    // Compared inside EXPECT_TRUE so that a failure prints the offset and length rather than two
    // strings of up to 300000 bytes.
    EXPECT_TRUE(got == content.substr(c.offset, c.length)) << "offset " << c.offset << " length " << c.length;
    char head[6];
    ASSERT_EQ(vq::platform::readAt(file->handle.fd(), head, sizeof head, c.offset), sizeof head);
    EXPECT_EQ(std::string(head, 6), content.substr(c.offset, 6));
  }
  auto file = vq::platform::openForSending(path);
  // Only 10 bytes remain at this offset, so a request for 20 has to be reported as a failure, not
  // as a short success.
  EXPECT_FALSE(p.server.sendFileRegion(file->handle.fd(), content.size() - 10, 20)) << "past the end of the file";
  // Closed before the removal, because Windows can refuse to delete a file that is still open.
  file.reset();
  std::filesystem::remove(path);
}

namespace {

// More than the send and receive buffers of a loopback connection hold together, so a sender
// waits on a reader that takes nothing.
constexpr std::size_t kBeyondBuffers = 32u << 20;

// A reply of kBeyondBuffers bytes, sent from memory or as a region of a file.
struct Sent {
  const char* how;
  bool fromFile;
};
constexpr Sent kHowSent[] = {{"from memory", false}, {"a file region", true}};

class BigReply {
 public:
  explicit BigReply(int tag)
      : path_((std::filesystem::temp_directory_path() / ("vq-big-" + std::to_string(tag))).string()) {
    content_.resize(kBeyondBuffers);
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 + (i >> 13));
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
  }
  ~BigReply() { std::filesystem::remove(path_); }
  bool send(const Socket& s, bool fromFile) const {
    if (!fromFile) return s.sendAll(content_);
    auto file = vq::platform::openForSending(path_);
    return file && s.sendFileRegion(file->handle.fd(), 0, content_.size());
  }
  const std::string& content() const { return content_; }

 private:
  std::string path_;
  std::string content_;
};

}  // namespace

// A send that moves no byte for its stall limit fails as timed out, whether it sends from memory
// or a file; one whose reader takes the bytes slowly but steadily never meets the limit and
// delivers them all.
TEST(PlatformSocket, ASendThatMovesNothingForItsStallLimitFailsAndAMovingOneGoesOn) {
  Pair forPort;
  BigReply reply(forPort.port);
  for (const Sent& how : kHowSent) {
    {
      Pair p;
      vq::platform::PeerWait wait;
      p.server.watch(200ms, &wait);
      bool sent = true;
      int error = 0;
      std::thread sender([&] {
        sent = reply.send(p.server, how.fromFile);
        error = vq::platform::lastSocketError();
      });
      sender.join();  // the client reads nothing
      EXPECT_FALSE(sent) << how.how;
      EXPECT_EQ(vq::platform::socketErrorText(error), "connection timed out") << how.how;
      auto open = wait.open();
      ASSERT_TRUE(open) << how.how;
      EXPECT_EQ(open->direction, vq::platform::PeerWait::Direction::Writing) << how.how;
    }
    {
      Pair p;
      vq::platform::PeerWait wait;
      p.server.watch(300ms, &wait);
      bool sent = false;
      std::thread sender([&] { sent = reply.send(p.server, how.fromFile); });
      // A reader that takes at most 1 MiB every 20 ms: the sender waits for room again and again.
      std::string got;
      std::vector<char> buf(1 << 20);
      while (got.size() < reply.content().size()) {
        auto r = p.client.receive(buf.data(), buf.size());
        if (r.status != IoStatus::Ok) break;
        got.append(buf.data(), r.bytes);
        std::this_thread::sleep_for(20ms);
      }
      sender.join();
      EXPECT_TRUE(sent) << how.how;
      EXPECT_TRUE(got == reply.content()) << how.how << ": " << got.size() << " bytes";
      EXPECT_FALSE(wait.open()) << how.how << ": the last send moved bytes";
    }
  }
}

// The connection table ends a connection from its own thread by shutting its socket down: a send
// that waits for room ends then, long before its stall limit.
TEST(PlatformSocket, AShutdownFromAnotherThreadEndsASendWaitingForRoom) {
  Pair forPort;
  BigReply reply(forPort.port);
  for (const Sent& how : kHowSent) {
    Pair p;
    vq::platform::PeerWait wait;
    p.server.watch(std::chrono::minutes(10), &wait);
    bool sent = true;
    std::thread sender([&] { sent = reply.send(p.server, how.fromFile); });
    // Once the sender waits for room, shut its socket down.
    ASSERT_TRUE(vq::test::eventually(10s, [&] { return wait.open().has_value(); })) << how.how;
    vq::platform::shutdownBoth(p.server.native());
    sender.join();
    EXPECT_FALSE(sent) << how.how;
  }
}

TEST(PlatformSocket, AFolderIsNotAFileToSend) {
  // On Linux a plain read-only open of a folder succeeds, so the refusal takes a check of what was
  // opened.
  EXPECT_FALSE(vq::platform::openForSending(std::filesystem::temp_directory_path().string()));
}

TEST(PlatformNetwork, MaskOfAPrefixLength) {
  struct Case {
    unsigned prefix;
    std::size_t bytes;
    std::vector<std::uint8_t> mask;
  };
  // Whole bytes are filled first, then the leading bits of the next one: /20 gives two bytes of
  // 255 and four bits, 240. A length beyond the address counts as full, so /33 over 4 bytes equals
  // /32.
  for (const Case& c : std::initializer_list<Case>{
           {24, 4, {255, 255, 255, 0}},
           {0, 4, {0, 0, 0, 0}},
           {32, 4, {255, 255, 255, 255}},
           {20, 4, {255, 255, 240, 0}},
           {33, 4, {255, 255, 255, 255}},
           {64, 16, {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
           {127, 16, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254}},
       }) {
    EXPECT_EQ(vq::platform::maskOfPrefix(c.prefix, c.bytes), c.mask) << "/" << c.prefix;
  }
}

TEST(PlatformNetwork, InterfacesIncludeTheLoopbackWithItsMask) {
  bool found = false;
  for (const auto& ni : vq::platform::interfaces()) {
    for (const auto& a : ni.addresses) {
      if (a.ip == std::vector<std::uint8_t>{127, 0, 0, 1}) {
        found = true;
        EXPECT_TRUE(ni.loopback) << ni.name;
        EXPECT_TRUE(ni.up) << ni.name;
        EXPECT_EQ(a.mask, (std::vector<std::uint8_t>{255, 0, 0, 0})) << ni.name;
      }
    }
  }
  EXPECT_TRUE(found);
}
