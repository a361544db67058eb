#include "http/framing.h"

#include <vector>

#include "base/unicode.h"

namespace vq::http {
namespace {

// The codings of every Transfer-Encoding line in order, empty list elements skipped.
std::vector<std::string_view> transferCodings(const Headers& headers, bool& present) {
  std::vector<std::string_view> codings;
  present = false;
  for (const auto& h : headers.entries()) {
    if (!unicode::equalsIgnoreAsciiCase(h.name, "Transfer-Encoding")) continue;
    present = true;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view item = unicode::trimSpace(rest.substr(0, comma));
      if (!item.empty()) codings.push_back(item);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return codings;
}

}  // namespace

std::size_t headerCount(const Headers& headers, std::string_view name) {
  std::size_t n = 0;
  for (const auto& h : headers.entries()) n += unicode::equalsIgnoreAsciiCase(h.name, name);
  return n;
}

int framingRefusal(const Headers& headers, unsigned version) {
  if (headerCount(headers, "Host") > 1) return 400;
  bool present = false;
  auto codings = transferCodings(headers, present);
  if (!present) return 0;
  // An HTTP/1.0 peer may not know chunked framing at all; with a Content-Length beside it the
  // two lengths may disagree.
  if (version < 11 || headers.has("Content-Length")) return 400;
  // Without a final "chunked" the body's end cannot be found.
  if (codings.empty() || !unicode::equalsIgnoreAsciiCase(codings.back(), "chunked")) return 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (unicode::equalsIgnoreAsciiCase(codings[i], "chunked")) return 400;  // chunked applied twice
  }
  // gzip, deflate and the like under the chunks: the body is framed, but its bytes are not
  // what the handlers read.
  return codings.size() > 1 ? 501 : 0;
}

}  // namespace vq::http
