#pragma once
// What a route handler sees of a request and what it fills in for the reply.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beneath.h"

namespace vq::http {

class Headers {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };
  // First value of the header, compared without regard to letter case.
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  // Replaces every earlier value of the header.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// What became of body bytes moved straight into a file.
struct BodyToFile {
  enum class Outcome {
    Done,         // the bytes asked for, or the rest of the body, are in the file
    BodyFailed,   // the body could not be read (as read() would have thrown)
    FileFailed,   // the file refused bytes (disk full, I/O error)
    Unsupported,  // this body cannot do it: go on with read()
  };
  std::uint64_t written = 0;  // body bytes now in the file, also when the outcome is a failure
  Outcome outcome = Outcome::Done;
};

// Streams a request body. read() gives at most n bytes, 0 at the end of the body, and throws
// BodyError when the body cannot be read (the client went away, a malformed chunk, or no
// byte arrived within the idle limit).
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual std::size_t read(char* buf, std::size_t n) = 0;
  // Bytes still to come when the body has a declared length; nullopt when chunked.
  virtual std::optional<std::uint64_t> remaining() const = 0;
  // A read that waits longer than this for its next byte fails; zero means no limit.
  virtual void setIdleLimit(std::chrono::milliseconds limit) = 0;
  // As read(), but a read whose first byte has not come within patience gives nullopt and
  // leaves the body as it was (not failed): the caller can let go of what it holds while the
  // sender pauses, then awaitBytes() and read on. The default never waits.
  virtual std::optional<std::size_t> readWithin(char* buf, std::size_t n, std::chrono::milliseconds patience) {
    (void)patience;
    return read(buf, n);
  }
  // Waits, within the idle limit, until the next read has bytes to give (or the body has ended);
  // throws BodyError, as read() does, when none come. The default never waits.
  virtual void awaitBytes() {}
  // Moves up to n body bytes into fd (a regular file, written at its current position),
  // inside the kernel where the system allows it, so they never pass through user memory.
  // Bytes that arrived before a failure are written. The default cannot.
  virtual BodyToFile readToFile(int fd, std::uint64_t n) {
    (void)fd;
    (void)n;
    return {0, BodyToFile::Outcome::Unsupported};
  }
};

struct BodyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Request {
  std::string method;     // exactly as sent
  std::string target;     // as sent: path and query
  std::string path;       // percent-decoded path
  std::string rawQuery;   // after "?", not decoded
  unsigned version = 11;  // 10 or 11
  Headers headers;
  std::string peer;        // "host:port", IPv6 hosts in brackets
  bool encrypted = false;  // the connection speaks TLS
  BodyReader* body = nullptr;

  // First value of a query parameter; nullopt when the parameter is absent.
  std::optional<std::string> queryValue(std::string_view key) const;
  // First value of a query parameter, empty when absent.
  std::string query(std::string_view key) const { return queryValue(key).value_or(""); }
  std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
  // Reads the body up to limit bytes (stops there as if the body ended).
  std::string readBody(std::size_t limit);
};

// An open file whose bytes a reply sends straight from the kernel.
struct OpenFile {
  explicit OpenFile(platform::Handle h) : fd(h.fd()), handle_(std::move(h)) {}
  const int fd;

 private:
  platform::Handle handle_;
};

struct BodyPart {
  std::string data;                // bytes from memory, or
  std::shared_ptr<OpenFile> file;  // a region of an open file
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t size() const { return file ? length : data.size(); }
};

struct Response {
  int status = 200;
  Headers headers;
  std::vector<BodyPart> body;
  bool close = false;  // close the connection after this reply

  void write(std::string_view bytes);
  void writeFile(std::shared_ptr<OpenFile> file, std::uint64_t offset, std::uint64_t length);
  std::uint64_t bodySize() const;
  // Drops everything written so far (status, headers, body).
  void reset() { *this = Response{}; }
};

using Handler = std::function<void(Request&, Response&)>;

const char* statusText(int status);

}  // namespace vq::http
