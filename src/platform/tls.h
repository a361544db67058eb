#pragma once
// TLS for a server's connections, and the certificates it serves. One library on every system
// (OpenSSL: Debian's on Linux, built from Debian's source package for the Windows build), so
// the two copies of the program speak and refuse exactly the same protocols and ciphers.
//
// A stream never waits on its own: its reads take only bytes the socket already holds and say
// WouldBlock when it has none, so whoever reads keeps its own deadlines and patience around
// the socket's waits; its writes go out through the socket's send, with its stall limit and the
// waits told to the socket's PeerWait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/socket.h"

namespace vq::platform {

// The first byte of a TLS handshake record: a connection that opens with it speaks TLS.
inline constexpr std::uint8_t kTlsHandshakeByte = 0x16;

// A certificate chain with its key, and the rules every connection served with it follows:
// TLS 1.2 and 1.3 only, ECDHE key exchange with AEAD ciphers only (AES-GCM, ChaCha20-Poly1305),
// no compression, no renegotiation, resumption from the server's own cache (no ticket keys that
// would outlive a session's secrets).
class TlsServerContext {
 public:
  // chainPem: the certificate, then any intermediates, in PEM; keyPem: its private key in PEM.
  // Fails with the reason when either is not what it should be or the key is not the
  // certificate's.
  static StatusOr<std::shared_ptr<const TlsServerContext>> create(std::string_view chainPem, std::string_view keyPem);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;
  void* native() const { return ctx_; }

 private:
  explicit TlsServerContext(void* ctx) : ctx_(ctx) {}
  void* ctx_;  // the library's context
};

// One connection's TLS over its socket (which must outlive it).
class TlsStream {
 public:
  TlsStream(std::shared_ptr<const TlsServerContext> context, const Socket& socket);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // One read of at most n decrypted bytes, the handshake first. Ok with bytes; Eof when the
  // peer ended the stream; WouldBlock when the socket holds no more bytes yet (wait until it is
  // readable, then read again); Failed when the handshake or a record failed (error() says why).
  IoResult read(void* buf, std::size_t n);
  // Decrypted bytes, or received bytes not yet decrypted, that a read takes without the socket.
  bool hasBuffered() const;
  // Encrypts and sends every part; false when the socket failed or stalled.
  bool write(const std::string_view* parts, std::size_t count);
  // Tells the peer that this side ends (close_notify), without waiting for its answer.
  void close();
  // The last failure in the library's words ("no shared cipher", "wrong version number").
  const std::string& error() const { return error_; }
  // The negotiated protocol and cipher ("TLSv1.3 TLS_AES_128_GCM_SHA256"), once handshaken.
  std::string negotiated() const;

 private:
  // Sends what the library has written since the last flush; false when the socket failed.
  bool flush();
  void failed(int sslError);
  friend struct TlsStreamBio;

  std::shared_ptr<const TlsServerContext> context_;
  const Socket& socket_;
  void* ssl_ = nullptr;
  // What the library wrote, sent by flush() in large sends instead of one per record.
  std::string out_;
  bool broken_ = false;
  std::string error_;
};

// What a certificate says of itself.
struct CertificateInfo {
  std::vector<std::string> dnsNames;  // subject alternative names of type DNS
  std::vector<std::string> ipNames;   // of type IP, as dotted or IPv6 text
  std::string keyType;                // "EC P-256", "RSA 2048", ...
  std::chrono::system_clock::time_point notBefore;
  std::chrono::system_clock::time_point notAfter;
  bool selfSigned = false;
  // SHA-256 of the certificate's DER bytes, as browsers' certificate viewers show it:
  // upper-case hexadecimal pairs joined by colons.
  std::string fingerprint;
};

// The first certificate of a PEM text.
StatusOr<CertificateInfo> readCertificate(std::string_view pem);

// A new ECDSA P-256 key and a certificate for it signed by itself, naming the DNS names and
// the IP addresses given (dotted IPv4 or IPv6 text), valid from an hour ago (clocks of a LAN
// disagree) for `valid`.
struct NewCertificate {
  std::string certificatePem;
  std::string keyPem;  // unencrypted PKCS#8: keep it in a file only its user can read
};
StatusOr<NewCertificate> makeSelfSignedCertificate(const std::string& commonName,
                                                   const std::vector<std::string>& dnsNames,
                                                   const std::vector<std::string>& ipNames, std::chrono::hours valid);

}  // namespace vq::platform
