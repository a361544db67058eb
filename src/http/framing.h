#pragma once
// Whether a request head says unambiguously where its body ends. A head that two HTTP
// implementations could read differently lets bytes that one takes for a body pass through
// another as a request of their own, so it is refused and its connection closed.
#include "http/message.h"

namespace vq::http {

// 0 when the head frames its body in one way only; otherwise the status to answer before
// closing the connection: 400 for a conflicting or malformed framing (a Transfer-Encoding
// whose last coding is not "chunked", beside a Content-Length or in an HTTP/1.0 request, or
// two Host headers), 501 for a coding before "chunked" that this server does not decode.
// Several Transfer-Encoding lines count as one comma-joined list.
int framingRefusal(const Headers& headers, unsigned version);

// How many lines of the head carry the header.
std::size_t headerCount(const Headers& headers, std::string_view name);

}  // namespace vq::http
