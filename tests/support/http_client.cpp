/*
 * Speaks HTTP/1.1 as a test's client over one blocking connection, plain or TLS. Requests go out
 * through sendRaw; the bytes receiveSome gets gather in buf_, and readLine, readResponse and
 * readUntil cut their part off its front, leaving the rest for the next read. A non-null ssl_
 * switches sending and receiving to TLS. Nothing in buf_ ties a reply to its request, so replies
 * must be read in the order the requests were sent.
 */
#include "support/http_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vq::test {

namespace {
// A test server that says nothing for this long has hung; the test fails instead of waiting on.
constexpr std::chrono::milliseconds kReplyWait{30000};

// Header names compare without regard to case, so "content-length" finds "Content-Length". The
// casts matter because tolower is undefined for a negative char.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

// Gives the first match when a name is repeated; headerCount tells whether there were more.
std::optional<std::string> ClientResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t ClientResponse::headerCount(const std::string& name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers) n += sameName(k, name);
  return n;
}

namespace {
// Takes the oldest error in OpenSSL's per-thread queue and empties the rest, so a later failure
// does not report this one's leftovers. With an empty queue, as when the peer just closes, the
// fixed text stands in.
std::string sslReason() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  return r ? r : "handshake failed";
}

SSL_CTX* clientContext(const TlsClientOptions& o) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (o.minVersion) SSL_CTX_set_min_proto_version(ctx, o.minVersion);
  if (o.maxVersion) SSL_CTX_set_max_proto_version(ctx, o.maxVersion);
  // Old protocols are offered only when a test asks for them (the library's level 2 refuses them).
  if (o.minVersion && o.minVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
  if (!o.ciphers.empty()) SSL_CTX_set_cipher_list(ctx, o.ciphers.c_str());
  // Without caPem the context keeps OpenSSL's client default of not verifying, so a certificate
  // that fails its checks does not end the handshake.
  if (!o.caPem.empty()) {
    BIO* in = BIO_new_mem_buf(o.caPem.data(), static_cast<int>(o.caPem.size()));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    while (X509* c = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
      // The store takes its own reference, so ours is freed right after.
      X509_STORE_add_cert(store, c);
      X509_free(c);
    }
    // The loop ends when PEM reading fails at the end of the text, which queues an error; left
    // there, sslReason would give it as the cause of a later failure.
    ERR_clear_error();
    BIO_free(in);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  return ctx;
}
}  // namespace

// Runs a handshake against memory instead of a socket: the input BIO is empty, so SSL_connect
// stops after writing its first message.
std::string clientHelloBytes() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The session owns both BIOs from here, so SSL_free releases them and the bytes must be copied
  // out before it.
  SSL_set_bio(ssl, in, out);
  (void)SSL_connect(ssl);  // wants to read the server's answer: the hello is in `out`
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(n > 0 ? n : 0));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return hello;
}

HttpClient::HttpClient(int port, const std::string& host, const std::string& from) {
  auto s = platform::connectTCP(host, port, from);
  if (!s) {
    throw std::runtime_error("connect to " + host + ":" + std::to_string(port) + (from.empty() ? "" : " from " + from) +
                             " failed: " + platform::socketErrorText(platform::lastSocketError()));
  }
  socket_ = std::move(*s);
  socket_.setNoDelay();
}

HttpClient::HttpClient(int port, const TlsClientOptions& tls, const std::string& host, const std::string& from)
    : HttpClient(port, host, from) {
  SSL_CTX* ctx = clientContext(tls);
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session holds it
  // An expected name is first tried as an IP address. If it does not parse as one, it is checked
  // as a host name and also sent as SNI, which carries host names and not addresses.
  if (!tls.expectName.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, tls.expectName.c_str()) != 1) {
      ERR_clear_error();
      X509_VERIFY_PARAM_set1_host(param, tls.expectName.c_str(), 0);
      SSL_set_tlsext_host_name(ssl, tls.expectName.c_str());
    }
  }
  SSL_set_fd(ssl, static_cast<int>(socket_.native()));
  // Stored before the handshake: the delegated constructor has already finished, so a throw below
  // still runs the destructor, which frees the session through ssl_.
  ssl_ = ssl;
  if (SSL_connect(ssl) != 1) {
    std::string why = sslReason();
    long verify = SSL_get_verify_result(ssl);
    // The verify result tells a rejected certificate from other handshake failures, which the
    // queue's reason alone may leave vague.
    if (verify != X509_V_OK) why += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    throw std::runtime_error("TLS handshake: " + why);
  }
}

// Runs before socket_ is destroyed, so the session goes while its descriptor is still open.
// SSL_free ignores null, which covers plain connections.
HttpClient::~HttpClient() { SSL_free(static_cast<SSL*>(ssl_)); }

std::string HttpClient::negotiated() const {
  auto* ssl = static_cast<SSL*>(ssl_);
  if (!ssl) return "";
  return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
}

void HttpClient::sendRaw(const std::string& bytes) {
  if (auto* ssl = static_cast<SSL*>(ssl_)) {
    std::size_t written = 0;
    // Partial writes are not enabled, so on a blocking socket success means that all the bytes
    // were written. Empty input is skipped, since OpenSSL does not define a zero-length write
    // well.
    if (!bytes.empty() && SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) != 1) {
      throw std::runtime_error("TLS send failed: " + sslReason());
    }
    return;
  }
  if (!socket_.sendAll(bytes)) throw std::runtime_error("send failed");
}

// Bytes already decrypted inside the session no longer make the socket readable, so callers check
// here before they wait on it; otherwise they could time out with data at hand.
bool HttpClient::hasBuffered() const {
  auto* ssl = static_cast<SSL*>(ssl_);
  return ssl && SSL_pending(ssl) > 0;
}

// A failed read gives 0 just as an orderly close does, so callers cannot tell the two apart.
std::size_t HttpClient::receiveSome(char* buf, std::size_t n) {
  if (auto* ssl = static_cast<SSL*>(ssl_)) {
    std::size_t got = 0;
    if (SSL_read_ex(ssl, buf, n, &got) != 1) {
      ERR_clear_error();
      return 0;
    }
    return got;
  }
  auto r = socket_.receive(buf, n);
  return r.status == platform::IoStatus::Ok ? r.bytes : 0;
}

// Appends one receive to buf_ and gives its size, 0 at the end of the stream. Silence for
// kReplyWait throws instead.
std::size_t HttpClient::fill() {
  char tmp[65536];
  if (!hasBuffered() && platform::waitReadable(socket_.native(), kReplyWait) == platform::Readiness::TimedOut) {
    throw std::runtime_error("no reply within 30 s");
  }
  std::size_t got = receiveSome(tmp, sizeof tmp);
  buf_.append(tmp, got);
  return got;
}

std::string HttpClient::readLine() {
  for (;;) {
    // Searches the whole buffer again after each fill, so a line end split between two receives is
    // still found.
    auto pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (fill() == 0) throw std::runtime_error("connection closed in the reply head");
  }
}

ClientResponse HttpClient::readResponse(bool expectBody) {
  ClientResponse r;
  for (;;) {
    std::string status = readLine();
    // In "HTTP/1.1 200 OK" the code takes positions 9 to 11, so a shorter line than 12 characters
    // cannot hold one.
    if (status.size() < 12) throw std::runtime_error("bad status line: " + status);
    r.status = std::stoi(status.substr(9, 3));
    r.headers.clear();
    for (;;) {
      std::string line = readLine();
      if (line.empty()) break;
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    // An interim 100 is followed by the real reply on the same connection, so the loop reads
    // another head; its headers are cleared first.
    if (r.status != 100) break;
  }
  // These replies have no body even if they carry a Content-Length; waiting for one would hang
  // until the time limit.
  if (!expectBody || r.status == 204 || r.status == 304) return r;
  if (auto cl = r.header("Content-Length")) {
    std::size_t n = std::stoull(*cl);
    while (buf_.size() < n) {
      if (fill() == 0) throw std::runtime_error("connection closed in the reply body");
    }
    r.body = buf_.substr(0, n);
    // Bytes past the length belong to the next reply and stay in buf_.
    buf_.erase(0, n);
  } else {
    // With no length the body runs until the server closes, so the connection cannot serve another
    // request.
    while (fill() > 0) {
    }
    r.body = std::move(buf_);
    buf_.clear();
  }
  return r;
}

ClientResponse HttpClient::request(const std::string& method, const std::string& target, const std::string& body,
                                   const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool hasHost = false;
  for (const auto& [k, v] : headers) hasHost = hasHost || sameName(k, "Host");
  // A Host given by the caller replaces the default line, so a test can send a foreign one without
  // sending two.
  if (hasHost) req = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST states its length even when empty: "Content-Length: 0".
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  sendRaw(req);
  return readResponse(method != "HEAD");
}

std::string HttpClient::readUntil(const std::string& marker, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto pos = buf_.find(marker);
    if (pos != std::string::npos) {
      std::string out = buf_.substr(0, pos + marker.size());
      buf_.erase(0, pos + marker.size());
      return out;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    // On time-out or close the caller gets what has arrived without the marker, and buf_ keeps it
    // for a later read.
    if (left <= 0) return buf_;
    if (!hasBuffered() &&
        platform::waitReadable(socket_.native(), std::chrono::milliseconds(left)) != platform::Readiness::Readable)
      continue;
    char tmp[4096];
    std::size_t got = receiveSome(tmp, sizeof tmp);
    if (got == 0) return buf_;
    buf_.append(tmp, got);
  }
}

// Looks at new bytes from the connection and leaves buf_ alone. Data that still arrives is
// discarded, and does not extend the deadline.
bool HttpClient::waitClosed(std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  char tmp[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (!hasBuffered() &&
        platform::waitReadable(socket_.native(), std::chrono::milliseconds(left)) != platform::Readiness::Readable)
      continue;
    if (receiveSome(tmp, sizeof tmp) == 0) return true;
  }
}

}  // namespace vq::test
