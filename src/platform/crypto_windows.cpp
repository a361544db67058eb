// Random bytes and SHA-256 from Windows' CNG (bcrypt.dll), present on every Windows the program
// runs on.
// windows.h first, in a block of its own: the headers after it use its types.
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

namespace {

BCRYPT_HASH_HANDLE handleOf(void* p) { return static_cast<BCRYPT_HASH_HANDLE>(p); }

// With no buffer given, CNG keeps the hash object's state itself.
BCRYPT_HASH_HANDLE newHash() {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!succeeded(BCryptCreateHash(sha256Provider(), &h, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return h;
}

BCRYPT_HASH_HANDLE copyHash(void* from) {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!succeeded(BCryptDuplicateHash(handleOf(from), &h, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 state cannot be copied");
  }
  return h;
}

void destroy(void* p) {
  if (p) BCryptDestroyHash(handleOf(p));
}

}  // namespace

Sha256::Sha256() : state_(newHash()) {}

Sha256::~Sha256() { destroy(state_); }

Sha256::Sha256(const Sha256& other) : state_(copyHash(other.state_)) {}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    void* copy = copyHash(other.state_);
    destroy(state_);
    state_ = copy;
  }
  return *this;
}

void Sha256::update(const void* data, std::size_t n) {
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (n > 0) {
    ULONG piece = static_cast<ULONG>(std::min(n, kMaxPiece));
    if (!succeeded(BCryptHashData(handleOf(state_), p, piece, 0))) throw std::runtime_error("SHA-256 failed");
    p += piece;
    n -= piece;
  }
}

Sha256::Digest Sha256::digest() const {
  // Finishing ends a hash object, so a copy is finished and the state goes on.
  Digest out{};
  BCRYPT_HASH_HANDLE copy = copyHash(state_);
  bool ok = succeeded(BCryptFinishHash(copy, out.data(), static_cast<ULONG>(out.size()), 0));
  BCryptDestroyHash(copy);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return out;
}

void Sha256::reset() {
  BCRYPT_HASH_HANDLE fresh = newHash();
  destroy(state_);
  state_ = fresh;
}

}  // namespace vq::platform
