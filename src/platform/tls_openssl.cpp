// TLS and certificates from OpenSSL, on every system (see tls.h).
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/tls.h"

namespace vq::platform {

namespace {

// TLS 1.2's suites: ECDHE (forward secrecy) with AEAD ciphers only, for an ECDSA certificate
// (the program's own) or an RSA one (a user's office CA may issue those). AES-GCM first: the
// CPU's AES instructions make it the fastest here; ChaCha20 for phones without them.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";
// What the library writes is sent once a whole record (16 KiB) has gathered, and after every
// call: the handshake's small messages leave together, a download's records one send each.
// Gathering 256 KiB of records before each send was no faster here (downloads took 0.55 to 0.65
// server CPU-s/GiB either way, over four runs of bench/tls) and held 256 KiB per connection.
constexpr std::size_t kFlushAt = 16 * 1024;
// Received bytes are taken from the socket this much at a time, not one record's header and
// body at a time.
constexpr std::size_t kReadAhead = 128 * 1024;

// The reason of the library's oldest queued error, in its words; the queue is emptied.
std::string takeError(const char* otherwise = "TLS failure") {
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return otherwise;
  const char* reason = ERR_reason_error_string(first);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(first, buf, sizeof buf);
  return buf;
}

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>>;

BioPtr memoryOf(std::string_view text) { return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::chrono::system_clock::time_point timeOf(const ASN1_TIME* t) {
  int days = 0, secs = 0;
  std::unique_ptr<ASN1_TIME, Freer<ASN1_TIME, ASN1_TIME_free>> epoch(ASN1_TIME_set(nullptr, 0));
  if (!epoch || ASN1_TIME_diff(&days, &secs, epoch.get(), t) != 1) return {};
  return std::chrono::system_clock::time_point(std::chrono::seconds(std::int64_t{days} * 86400 + secs));
}

std::string ipText(const ASN1_OCTET_STRING* ip) {
  const unsigned char* b = ASN1_STRING_get0_data(ip);
  int n = ASN1_STRING_length(ip);
  if (n == 4) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
  }
  if (n == 16) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; i += 2) {
      if (i) s += ':';
      unsigned v = (unsigned{b[i]} << 8) | b[i + 1];
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned d = (v >> shift) & 15;
        if (d || started || shift == 0) {
          s += kHex[d];
          started = true;
        }
      }
    }
    return s;
  }
  return "";
}

std::string keyTypeOf(EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t len = 0;
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) {
        return "EC";
      }
      std::string g(group, len);
      if (g == "prime256v1") return "EC P-256";
      if (g == "secp384r1") return "EC P-384";
      if (g == "secp521r1") return "EC P-521";
      return "EC " + g;
    }
    case EVP_PKEY_RSA: return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_ED25519: return "Ed25519";
    default: return "other";
  }
}

std::string fingerprintOf(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    if (i) s += ':';
    s += kHex[md[i] >> 4];
    s += kHex[md[i] & 15];
  }
  return s;
}

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (!ext) return false;
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok == 1;
}

}  // namespace

// The stream's side of the library's I/O: reads take what the socket holds, writes gather in
// the stream until it flushes.
struct TlsStreamBio {
  static TlsStream* of(BIO* b) { return static_cast<TlsStream*>(BIO_get_data(b)); }

  static int write(BIO* b, const char* in, int len) {
    TlsStream* s = of(b);
    BIO_clear_retry_flags(b);
    s->out_.append(in, static_cast<std::size_t>(len));
    if (s->out_.size() >= kFlushAt && !s->flush()) return -1;
    return len;
  }

  static int read(BIO* b, char* out, int len) {
    TlsStream* s = of(b);
    BIO_clear_retry_flags(b);
    IoResult r = s->socket_.receiveNow(out, static_cast<std::size_t>(len));
    switch (r.status) {
      case IoStatus::Ok: return static_cast<int>(r.bytes);
      case IoStatus::WouldBlock: BIO_set_retry_read(b); return -1;
      case IoStatus::Eof: return 0;
      case IoStatus::Failed: s->error_ = socketErrorText(r.error); return -1;
    }
    return -1;
  }

  static long ctrl(BIO* b, int cmd, long, void*) {
    if (cmd == BIO_CTRL_FLUSH) return of(b)->flush() ? 1 : 0;
    return 0;
  }

  static int create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  }

  static const BIO_METHOD* method() {
    static BIO_METHOD* m = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "connection socket");
      BIO_meth_set_write(made, write);
      BIO_meth_set_read(made, read);
      BIO_meth_set_ctrl(made, ctrl);
      BIO_meth_set_create(made, create);
      return made;
    }();
    return m;
  }
};

StatusOr<std::shared_ptr<const TlsServerContext>> TlsServerContext::create(std::string_view chainPem,
                                                                           std::string_view keyPem) {
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (!raw) return Status::failure("TLS is not available: " + takeError());
  std::shared_ptr<const TlsServerContext> made(new TlsServerContext(raw));
  auto fail = [](const std::string& what) { return Status::failure(what); };

  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION);
  // A browser that closes without close_notify has still sent a whole request: HTTP frames its
  // own messages, so a missing close_notify is the end of the stream, not an attack.
  SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                               SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_set_cipher_list(raw, kTls12Ciphers) != 1 || SSL_CTX_set_ciphersuites(raw, kTls13Suites) != 1 ||
      SSL_CTX_set1_groups_list(raw, kGroups) != 1) {
    return fail("TLS ciphers: " + takeError());
  }
  SSL_CTX_set_read_ahead(raw, 1);
  SSL_CTX_set_default_read_buffer_len(raw, kReadAhead);
  // Resumption from a cache held in memory: a browser opens several connections to a page.
  static const unsigned char kSessionContext[] = "server";
  SSL_CTX_set_session_id_context(raw, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_SERVER);
  SSL_CTX_sess_set_cache_size(raw, 1024);
  SSL_CTX_set_num_tickets(raw, 1);

  BioPtr chain = memoryOf(chainPem);
  X509Ptr leaf(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr));
  if (!leaf) return fail("no certificate in it (" + takeError() + ")");
  if (SSL_CTX_use_certificate(raw, leaf.get()) != 1) return fail("certificate refused: " + takeError());
  for (;;) {
    ERR_clear_error();
    X509* next = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr);
    if (!next) {
      // The end of the text reads as "no start line"; anything else is a chain broken off.
      unsigned long e = ERR_peek_last_error();
      if (e == 0 || (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE)) break;
      return fail("a certificate of the chain is unreadable (" + takeError() + ")");
    }
    if (SSL_CTX_add0_chain_cert(raw, next) != 1) {
      X509_free(next);
      return fail("chain certificate refused: " + takeError());
    }
  }
  ERR_clear_error();
  BioPtr keyText = memoryOf(keyPem);
  KeyPtr key(PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
  if (!key) return fail("no private key in it (" + takeError() + ")");
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return fail("the private key is not the certificate's");
  }
  if (SSL_CTX_use_PrivateKey(raw, key.get()) != 1) return fail("private key refused: " + takeError());
  return made;
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

TlsStream::TlsStream(std::shared_ptr<const TlsServerContext> context, const Socket& socket)
    : context_(std::move(context)), socket_(socket) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_->native()));
  BIO* bio = ssl ? BIO_new(TlsStreamBio::method()) : nullptr;
  if (!ssl || !bio) {
    SSL_free(ssl);
    broken_ = true;
    error_ = "TLS session: " + takeError();
    return;
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl, bio, bio);
  SSL_set_accept_state(ssl);
  ssl_ = ssl;
}

TlsStream::~TlsStream() { SSL_free(static_cast<SSL*>(ssl_)); }

bool TlsStream::flush() {
  if (out_.empty()) return !broken_;
  bool ok = socket_.sendAll(out_);
  out_.clear();
  if (!ok) {
    broken_ = true;
    if (error_.empty()) error_ = "send: " + socketErrorText(lastSocketError());
  }
  return ok;
}

void TlsStream::failed(int sslError) {
  broken_ = true;
  if (sslError == SSL_ERROR_SSL) {
    error_ = takeError();
  } else if (error_.empty()) {
    error_ = takeError("connection failed");
  }
  ERR_clear_error();
}

IoResult TlsStream::read(void* buf, std::size_t n) {
  if (broken_ || !ssl_) return {0, IoStatus::Failed, EPROTO};
  SSL* ssl = static_cast<SSL*>(ssl_);
  ERR_clear_error();
  std::size_t got = 0;
  int r = SSL_read_ex(ssl, buf, n, &got);
  // One read of the library gives one record (16 KiB); the records already received are added,
  // so a body's reader gets as much at once as over plain sockets. Uploads over TLS went at 0.76
  // of plain with this (bench/tls, median of five rounds), at 0.68 to 0.73 in the run before it
  // without.
  while (r == 1 && got < n && SSL_has_pending(ssl) == 1) {
    std::size_t more = 0;
    if (SSL_read_ex(ssl, static_cast<char*>(buf) + got, n - got, &more) != 1) {
      ERR_clear_error();
      break;
    }
    got += more;
  }
  // The handshake's flights, session tickets and alerts leave with the reads that made them.
  bool sent = flush();
  if (r == 1) return {got, IoStatus::Ok, 0};
  int e = SSL_get_error(ssl, r);
  if (e == SSL_ERROR_WANT_READ && sent) return {0, IoStatus::WouldBlock, 0};
  if (e == SSL_ERROR_ZERO_RETURN) return {0, IoStatus::Eof, 0};
  if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && error_.empty()) {
    // The socket ended without an alert.
    return {0, IoStatus::Eof, 0};
  }
  failed(e);
  return {0, IoStatus::Failed, EPROTO};
}

bool TlsStream::hasBuffered() const {
  const SSL* ssl = static_cast<const SSL*>(ssl_);
  return ssl && (SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1);
}

bool TlsStream::write(const std::string_view* parts, std::size_t count) {
  if (broken_ || !ssl_) return false;
  SSL* ssl = static_cast<SSL*>(ssl_);
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view part = parts[i];
    while (!part.empty()) {
      ERR_clear_error();
      std::size_t written = 0;
      if (SSL_write_ex(ssl, part.data(), part.size(), &written) != 1) {
        failed(SSL_get_error(ssl, 0));
        return false;
      }
      part.remove_prefix(written);
    }
  }
  return flush();
}

void TlsStream::close() {
  SSL* ssl = static_cast<SSL*>(ssl_);
  if (broken_ || !ssl || SSL_is_init_finished(ssl) != 1) return;
  (void)SSL_shutdown(ssl);
  ERR_clear_error();
  (void)flush();
}

std::string TlsStream::negotiated() const {
  const SSL* ssl = static_cast<const SSL*>(ssl_);
  if (!ssl || SSL_is_init_finished(ssl) != 1) return "";
  return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
}

StatusOr<CertificateInfo> readCertificate(std::string_view pem) {
  ERR_clear_error();
  BioPtr in = memoryOf(pem);
  X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  if (!cert) return Status::failure("no certificate in it (" + takeError() + ")");
  CertificateInfo info;
  NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), i);
    if (g->type == GEN_DNS) {
      const ASN1_IA5STRING* s = g->d.dNSName;
      info.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                 static_cast<std::size_t>(ASN1_STRING_length(s)));
    } else if (g->type == GEN_IPADD) {
      info.ipNames.push_back(ipText(g->d.iPAddress));
    }
  }
  if (EVP_PKEY* key = X509_get0_pubkey(cert.get())) info.keyType = keyTypeOf(key);
  info.notBefore = timeOf(X509_get0_notBefore(cert.get()));
  info.notAfter = timeOf(X509_get0_notAfter(cert.get()));
  info.selfSigned = X509_self_signed(cert.get(), 1) == 1;
  info.fingerprint = fingerprintOf(cert.get());
  ERR_clear_error();
  return info;
}

StatusOr<NewCertificate> makeSelfSignedCertificate(const std::string& commonName,
                                                   const std::vector<std::string>& dnsNames,
                                                   const std::vector<std::string>& ipNames, std::chrono::hours valid) {
  ERR_clear_error();
  auto fail = [](const std::string& what) { return Status::failure(what + ": " + takeError()); };
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail("make an ECDSA P-256 key");
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return fail("make a certificate");

  // A serial number of 127 random bits (positive, as its DER form must be).
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail("random serial number");
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return fail("serial number");

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return fail("certificate name");
  }
  const long validSeconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(valid).count());
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(validSeconds / 86400), validSeconds % 86400,
                        nullptr)) {
    return fail("certificate validity");
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return fail("certificate key");

  // A server's certificate that is its own issuer: not a CA (Firefox refuses a CA as a
  // server's certificate), for servers only, without a key usage (OpenSSL then takes it as
  // self-signed, so `curl --cacert` with this very file trusts it).
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (!addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") ||
      !addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always")) {
    return fail("certificate extensions");
  }
  // The names are built as values, never as text the library parses, so no name can smuggle
  // in another.
  NamesPtr names(sk_GENERAL_NAME_new_null());
  auto addName = [&](GENERAL_NAME* g) {
    if (!g || !sk_GENERAL_NAME_push(names.get(), g)) {
      GENERAL_NAME_free(g);
      return false;
    }
    return true;
  };
  for (const auto& dns : dnsNames) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    if (!g || !s || ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size())) != 1) {
      GENERAL_NAME_free(g);
      ASN1_IA5STRING_free(s);
      return fail("certificate name " + dns);
    }
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    if (!addName(g)) return fail("certificate name " + dns);
  }
  for (const auto& ip : ipNames) {
    ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(ip.c_str());
    GENERAL_NAME* g = bytes ? GENERAL_NAME_new() : nullptr;
    if (!g) {
      ASN1_OCTET_STRING_free(bytes);
      return Status::failure("certificate address " + ip + ": not an IP address");
    }
    GENERAL_NAME_set0_value(g, GEN_IPADD, bytes);
    if (!addName(g)) return fail("certificate address " + ip);
  }
  if (sk_GENERAL_NAME_num(names.get()) > 0 &&
      X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return fail("certificate names");
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail("sign the certificate");

  NewCertificate out;
  BioPtr certOut(BIO_new(BIO_s_mem()));
  if (!certOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1) return fail("write the certificate");
  out.certificatePem = bioText(certOut.get());
  // The key's text passes through memory the library wipes when it lets go.
  BioPtr keyOut(BIO_new(BIO_s_secmem()));
  if (!keyOut || PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail("write the key");
  }
  out.keyPem = bioText(keyOut.get());
  return out;
}

}  // namespace vq::platform
