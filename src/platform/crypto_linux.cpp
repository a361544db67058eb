// Random bytes and SHA-256 from OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/platform.h"

namespace vq::platform {

void randomBytes(void* buf, std::size_t n) {
  if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) != 1) {
    throw std::runtime_error("no random bytes available");
  }
}

namespace {

EVP_MD_CTX* ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

EVP_MD_CTX* newContext() {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  // One branch covers a failed allocation and a failed start, since EVP_MD_CTX_free accepts null.
  if (!c || EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(c);
    throw std::runtime_error("SHA-256 is not available");
  }
  return c;
}

EVP_MD_CTX* copyContext(const void* from) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (!c || EVP_MD_CTX_copy_ex(c, static_cast<const EVP_MD_CTX*>(from)) != 1) {
    EVP_MD_CTX_free(c);
    throw std::runtime_error("SHA-256 state cannot be copied");
  }
  return c;
}

}  // namespace

Sha256::Sha256() : state_(newContext()) {}

// A moved-from object holds null here, which EVP_MD_CTX_free ignores.
Sha256::~Sha256() { EVP_MD_CTX_free(ctx(state_)); }

Sha256::Sha256(const Sha256& other) : state_(copyContext(other.state_)) {}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    if (EVP_MD_CTX_copy_ex(ctx(state_), static_cast<const EVP_MD_CTX*>(other.state_)) != 1) {
      throw std::runtime_error("SHA-256 state cannot be copied");
    }
  }
  return *this;
}

void Sha256::update(const void* data, std::size_t n) {
  // An empty update returns before OpenSSL is called, so data may be null when n is 0.
  if (n > 0 && EVP_DigestUpdate(ctx(state_), data, n) != 1) throw std::runtime_error("SHA-256 failed");
}

Sha256::Digest Sha256::digest() const {
  Digest out{};
  // Finalizing ends a context, so a copy is finished and state_ can take more input: a digest
  // after "a" and another after a further "b" are the hashes of "a" and "ab".
  EVP_MD_CTX* c = copyContext(state_);
  unsigned len = 0;
  int ok = EVP_DigestFinal_ex(c, out.data(), &len);
  // Freed before the result is checked, so the throw below cannot leak the copy.
  EVP_MD_CTX_free(c);
  if (ok != 1 || len != out.size()) throw std::runtime_error("SHA-256 failed");
  return out;
}

void Sha256::reset() {
  // Starting the same context again drops the input hashed so far; state_ keeps its pointer and no
  // new context is allocated.
  if (EVP_DigestInit_ex(ctx(state_), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
}

}  // namespace vq::platform
