// Random bytes and SHA-256 from OpenSSL's libcrypto.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "platform/platform.h"

namespace vq::platform {

void randomBytes(void* buf, std::size_t n) {
  if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) != 1) {
    throw std::runtime_error("no random bytes available");
  }
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

}  // namespace vq::platform
