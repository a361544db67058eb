#pragma once
// The announces travel over the platform's UDP socket.
#include "platform/udp.h"

namespace vq {

using IPv4 = platform::IPv4;
using UdpSocket = platform::UdpSocket;

}  // namespace vq
