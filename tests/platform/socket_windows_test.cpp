// Windows only: there SO_REUSEADDR would let a second copy bind a port that is in use, and Wine
// refuses the second bind either way, so under Wine only the option itself shows that the
// sockets ask for their port alone.
#include <gtest/gtest.h>

#include <winsock2.h>

#include "platform/socket.h"
#include "platform/udp.h"

namespace {

bool exclusive(vq::platform::NativeSocket s) {
  BOOL on = FALSE;
  int len = sizeof on;
  if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&on), &len) != 0) {
    return false;
  }
  return on != FALSE;
}

}  // namespace

TEST(PlatformSocketWindows, ListenersAndTheDiscoverySocketHoldTheirPortAlone) {
  auto tcp = vq::platform::listenTCP(0);
  ASSERT_TRUE(tcp);
  EXPECT_TRUE(exclusive(tcp->native()));
  std::string error;
  auto udp = vq::platform::UdpSocket::open(0, error);
  ASSERT_TRUE(udp) << error;
  EXPECT_TRUE(exclusive(udp->native()));
}
