/*
 * Holds a message's headers and body as ordered lists: header lines in the order they were added,
 * reply bytes as a sequence of memory and file parts. Header lookups scan the list, ignoring ASCII
 * case, so repeated lines can coexist. Handlers pull the request body through its reader and
 * append reply parts, whose sizes add up to the body's length.
 */
#include "http/message.h"

#include "base/unicode.h"
#include "http/url.h"

namespace vq::http {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& e : entries_) {
    // The view points into the entry, so it holds only until the headers are next changed.
    if (unicode::equalsIgnoreAsciiCase(e.name, name)) return std::string_view(e.value);
  }
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Removing first puts the header at the end of the list; value must not view one of these
  // entries, as it is copied only afterwards.
  remove(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  entries_.push_back({std::string(name), std::string(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return unicode::equalsIgnoreAsciiCase(e.name, name); });
}

std::optional<std::string> Request::queryValue(std::string_view key) const { return firstQueryValue(rawQuery, key); }

std::string Request::readBody(std::size_t limit) {
  std::string out;
  if (!body) return out;
  std::size_t chunk = 64 * 1024;
  while (out.size() < limit) {
    // A limit of 100 KiB asks for 64 KiB, then at most 36 KiB.
    std::size_t want = std::min(chunk, limit - out.size());
    std::size_t old = out.size();
    out.resize(old + want);
    std::size_t got = body->read(out.data() + old, want);
    // A read may give less than asked, so the unfilled tail is cut off before the next one.
    out.resize(old + got);
    if (got == 0) break;
  }
  return out;
}

void Response::write(std::string_view bytes) {
  if (bytes.empty()) return;
  // Only a trailing memory part grows; after a file part a new one starts, which keeps the bytes
  // in order.
  if (!body.empty() && !body.back().file) {
    body.back().data.append(bytes);
  } else {
    body.push_back(BodyPart{std::string(bytes), nullptr, 0, 0});
  }
}

void Response::writeFile(std::shared_ptr<OpenFile> file, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  body.push_back(BodyPart{std::string(), std::move(file), offset, length});
}

std::uint64_t Response::bodySize() const {
  std::uint64_t n = 0;
  for (const auto& p : body) n += p.size();
  return n;
}

const char* statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

}  // namespace vq::http
