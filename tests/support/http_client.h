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
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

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
  platform::Socket socket_;
  std::string buf_;
};

}  // namespace vq::test
