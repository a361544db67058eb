#pragma once
// A small blocking HTTP/1.1 client for tests: one kept-alive connection, raw access when a
// test needs to send something a well-behaved client would not.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace vq::test {

// How a client speaks TLS to the server (HttpClient::overTls).
struct TlsClientOptions {
  std::string caPem;       // certificates trusted (PEM); empty: the server's certificate is not checked
  std::string expectName;  // the name or IP address the certificate must carry; empty: not checked
  int minVersion = 0;      // TLS1_2_VERSION and so on; 0: the library's choice
  int maxVersion = 0;
  std::string ciphers;  // TLS 1.2's cipher list; empty: the library's
};

// The bytes of a TLS ClientHello as a client sends them first.
std::string clientHelloBytes();

struct ClientResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
  std::size_t headerCount(const std::string& name) const;
};

class HttpClient {
 public:
  // from: the local address to connect from (another loopback address such as 127.0.0.2 looks
  // like another device to the server); empty lets the system choose.
  explicit HttpClient(int port, const std::string& host = "127.0.0.1", const std::string& from = "");
  // The same over TLS, handshaken; throws with the library's reason when the handshake fails.
  HttpClient(int port, const TlsClientOptions& tls, const std::string& host = "127.0.0.1",
             const std::string& from = "");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Over TLS: the protocol and cipher agreed ("TLSv1.3 TLS_AES_128_GCM_SHA256").
  std::string negotiated() const;

  ClientResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                         const std::vector<std::pair<std::string, std::string>>& headers = {});
  ClientResponse get(const std::string& target) { return request("GET", target); }
  ClientResponse post(const std::string& target, const std::string& body = "") {
    return request("POST", target, body, {{"Content-Type", "application/json"}});
  }

  void sendRaw(const std::string& bytes);
  // Reads one response; expectBody=false for replies to HEAD.
  ClientResponse readResponse(bool expectBody = true);
  // Reads raw bytes until marker has arrived; returns them up to and including the marker.
  std::string readUntil(const std::string& marker, std::chrono::milliseconds wait);
  // True when the server closed the connection within the wait (reads drop any bytes).
  bool waitClosed(std::chrono::milliseconds wait);
  // Ends both directions, as a sender that goes away mid-request.
  void shutdown() { socket_.shutdownBoth(); }

 private:
  std::string readLine();
  std::size_t fill();
  // One receive of what the server sent (decrypted over TLS); 0 at the end of the stream.
  std::size_t receiveSome(char* buf, std::size_t n);
  bool hasBuffered() const;
  platform::Socket socket_;
  void* ssl_ = nullptr;
  std::string buf_;
};

}  // namespace vq::test
