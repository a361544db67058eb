#pragma once
// The few pieces of HTTP the benchmark clients need: one reply with a Content-Length body read
// from a blocking socket, and a text field picked out of a JSON reply.
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace bench {

struct Reply {
  int status = 0;  // 0: no reply (closed, reset or no answer within the wait)
  std::string body;
};

// Reads one reply with a Content-Length body, waiting at most waitMs for each read.
inline Reply readReply(int fd, std::string& buf, int waitMs = 30000) {
  char tmp[65536];
  auto fill = [&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return {};
  }
  std::string head = buf.substr(0, end);
  buf.erase(0, end + 4);
  Reply r;
  r.status = std::atoi(head.c_str() + 9);
  std::size_t length = 0;
  for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
    at += 2;
    if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
      length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
  }
  while (buf.size() < length) {
    if (!fill()) return {};
  }
  r.body = buf.substr(0, length);
  buf.erase(0, length);
  return r;
}

inline std::string jsonString(const std::string& body, const std::string& key) {
  auto at = body.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  return body.substr(at, body.find('"', at) - at);
}

}  // namespace bench
