// Random bytes and SHA-256 from Windows' CNG (bcrypt.dll), present on every Windows the program
// runs on.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "platform/platform.h"

namespace vq::platform {
namespace {

// The BCrypt calls take a 32-bit count; longer input is passed in pieces of this size.
constexpr std::size_t kMaxPiece = ULONG_MAX;

bool succeeded(NTSTATUS s) { return s >= 0; }

// The SHA-256 provider, opened once and kept for the life of the process (opening costs far
// more than hashing a short text). The ready-made pseudo-handle is newer than mingw-w64's
// headers, so the provider is opened by name.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      throw std::runtime_error("SHA-256 is not available");
    }
    return h;
  }();
  return provider;
}

}  // namespace

void randomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG piece = static_cast<ULONG>(std::min(n, kMaxPiece));
    if (!succeeded(BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("no random bytes available");
    }
    p += piece;
    n -= piece;
  }
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no buffer given, CNG keeps the hash object's state itself.
  if (!succeeded(BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
  bool ok = true;
  while (ok && !data.empty()) {
    ULONG piece = static_cast<ULONG>(std::min(data.size(), kMaxPiece));
    ok = succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), piece, 0));
    data.remove_prefix(piece);
  }
  ok = ok && succeeded(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return out;
}

}  // namespace vq::platform
