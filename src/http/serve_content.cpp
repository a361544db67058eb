/*
 * Answers a request for an open file: whole, as one range, as several ranges, or with a 304, 412
 * or 416. Preconditions are evaluated before the Range header, and a range counts only if If-Range
 * agrees. File bytes are not loaded for the reply; the body refers to regions of the open file,
 * which the response shares with FileContent.
 */
#include "http/serve_content.h"

#include "base/hex.h"
#include "base/unicode.h"
#include "http/byte_ranges.h"
#include "http/front.h"
#include "http/http_date.h"
#include "http/mime.h"
#include "platform/platform.h"
#include "platform/sendable_file.h"

namespace vq::http {
namespace {

enum class Precondition { Proceed, NotModified, Failed };

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// No entity tag is ever sent, so an If-Match or If-None-Match list matches only through "*".
bool anyTagMatches(std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    // After the last comma the count comes from npos and is huge, which substr cuts down to the
    // rest of the list.
    if (trimOWS(list.substr(start, comma - start)) == "*") return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// HTTP dates carry whole seconds. With the fraction kept, a file changed at 37.4 s would look
// newer than the date of 37 s a client sends back.
std::optional<std::int64_t> modSeconds(const FileContent& c) {
  if (!c.modTime) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(c.modTime->time_since_epoch()).count();
}

bool isGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// The preconditions in the order HTTP evaluates them.
Precondition evaluatePreconditions(const Request& req, const FileContent& c) {
  auto mod = modSeconds(c);
  // When If-Match is present, If-Unmodified-Since is ignored, even if If-Match lets the request
  // through. A date that does not parse, or a file without a modification time, leaves the
  // condition out.
  if (auto ifMatch = req.header("If-Match")) {
    if (!anyTagMatches(*ifMatch)) return Precondition::Failed;
  } else if (auto ius = req.header("If-Unmodified-Since"); ius && mod) {
    auto date = parseHttpDate(trimOWS(*ius));
    if (date && *mod > *date) return Precondition::Failed;
  }
  // If-None-Match likewise displaces If-Modified-Since. A match means "not modified" for GET and
  // HEAD but a failed precondition for other methods.
  if (auto ifNoneMatch = req.header("If-None-Match")) {
    if (anyTagMatches(*ifNoneMatch)) return isGetOrHead(req) ? Precondition::NotModified : Precondition::Failed;
  } else if (auto ims = req.header("If-Modified-Since"); ims && mod && isGetOrHead(req)) {
    auto date = parseHttpDate(trimOWS(*ims));
    if (date && *mod <= *date) return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

// If-Range with a date matches only the exact modification time; an entity tag never does.
bool ifRangeAllows(const Request& req, const FileContent& c) {
  auto ifRange = req.header("If-Range");
  if (!ifRange) return true;
  std::string_view v = trimOWS(*ifRange);
  // Entity tags start with a quote or with W/, so they are told apart from dates here. A false
  // result makes the caller send the whole file rather than an error.
  if (v.empty() || v.front() == '"' || v.substr(0, 2) == "W/") return false;
  auto date = parseHttpDate(v);
  auto mod = modSeconds(c);
  return date && mod && *date == *mod;
}

// Drops the headers that describe the file, since the error text must not be cached or dated as if
// it were the file.
void errorReply(Response& resp, int status, std::string_view text) {
  resp.headers.remove("Cache-Control");
  resp.headers.remove("Last-Modified");
  plainError(resp, status, text);
}

// The extension decides when the table knows it; the file is read only otherwise. A file shorter
// than the buffer is judged by the bytes it has.
std::string contentTypeOf(const std::string& name, const FileContent& c) {
  std::string type = typeByExtension(name);
  if (!type.empty()) return type;
  char head[kSniffLength];
  std::size_t got = platform::readAt(c.file->fd, head, sizeof head, 0);
  return sniffContentType(std::string_view(head, got));
}

// 15 random bytes give 30 hex digits, enough to make it practically impossible that the file's own
// bytes contain the delimiter.
std::string newBoundary() {
  std::uint8_t b[15];
  platform::randomBytes(b, sizeof b);
  return hexLower(b, sizeof b);
}

}  // namespace

std::optional<FileContent> openFileContent(const std::string& path) {
  auto opened = platform::openForSending(path);
  if (!opened) return std::nullopt;
  FileContent c;
  c.size = opened->size;
  c.modTime = opened->modTime;
  // Shared ownership lets several body parts refer to one open file and keeps it open until the
  // last of them is gone.
  c.file = std::make_shared<OpenFile>(std::move(opened->handle));
  return c;
}

void serveContent(const Request& req, Response& resp, const std::string& name, const FileContent& c) {
  resp.body.clear();
  // Set before the preconditions so that a 304 carries it too; errorReply takes it out again for
  // 412 and 416.
  if (c.modTime) resp.headers.set("Last-Modified", formatHttpDate(*c.modTime));

  switch (evaluatePreconditions(req, c)) {
    case Precondition::Failed: errorReply(resp, 412, "412 precondition failed"); return;
    case Precondition::NotModified:
      resp.status = 304;
      // A 304 has no body, so headers describing one are removed.
      resp.headers.remove("Content-Type");
      resp.headers.remove("Content-Length");
      return;
    case Precondition::Proceed: break;
  }

  std::string type = contentTypeOf(name, c);
  resp.headers.set("Accept-Ranges", "bytes");

  RangeRequest ranges;
  // For other methods, or when If-Range refuses, the Range header is ignored and ranges keeps its
  // default value.
  if (auto range = req.header("Range"); range && isGetOrHead(req) && ifRangeAllows(req, c)) {
    ranges = parseRange(*range, c.size);
  }

  switch (ranges.kind) {
    case RangeRequest::Kind::Whole:
      resp.status = 200;
      resp.headers.set("Content-Type", type);
      // For an empty file writeFile adds no part, and the reply is a 200 with an empty body.
      resp.writeFile(c.file, 0, c.size);
      return;
    case RangeRequest::Kind::Unsatisfiable:
      errorReply(resp, 416, "416 requested range not satisfiable");
      resp.headers.set("Content-Range", "bytes */" + std::to_string(c.size));
      return;
    case RangeRequest::Kind::Ranges: break;
  }

  resp.status = 206;
  // A single range is sent as plain content with its own Content-Range, without multipart framing.
  if (ranges.ranges.size() == 1) {
    const ByteRange& r = ranges.ranges.front();
    resp.headers.set("Content-Type", type);
    resp.headers.set("Content-Range", contentRange(r, c.size));
    resp.writeFile(c.file, r.start, r.length);
    return;
  }
  // Several ranges: one multipart/byteranges body whose parts come straight from the file.
  std::string boundary = newBoundary();
  resp.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  bool first = true;
  for (const auto& r : ranges.ranges) {
    // The line break before a delimiter belongs to the delimiter, not to the preceding file bytes,
    // so the first one goes without. Two non-empty ranges produce five body parts: text, file,
    // text, file and the closing text.
    resp.write((first ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + type +
               "\r\nContent-Range: " + contentRange(r, c.size) + "\r\n\r\n");
    resp.writeFile(c.file, r.start, r.length);
    first = false;
  }
  // The two dashes after the boundary mark the end of the multipart body.
  resp.write("\r\n--" + boundary + "--\r\n");
}

}  // namespace vq::http
