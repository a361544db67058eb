#pragma once
// Which stored form of a representation a reply sends, chosen by the request's Accept-Encoding
// (RFC 9110 12.5.3), and whether an If-None-Match list names the entity tag a reply would carry.
#include <optional>
#include <string_view>

namespace vq::http {

enum class ContentCoding { Identity, Gzip, Brotli };

// The coding to send, among identity and those stored (haveGzip, haveBrotli). The highest
// q-value wins, a tie goes to the smaller form (Brotli, then gzip, then identity); a coding the
// header does not name takes the q of "*" if there is one, and is not acceptable otherwise,
// except identity, which is acceptable unless "identity;q=0", or "*;q=0" without an entry of its
// own, rules it out. No header means identity. When nothing acceptable is stored, identity is
// sent all the same (a reply the client may then refuse, rather than a 406 for a page).
// Codings are compared without regard to case; "x-gzip" is gzip; an entry with a q-value that
// is not one is ignored.
ContentCoding chooseContentCoding(std::optional<std::string_view> acceptEncoding, bool haveGzip, bool haveBrotli);

// The Content-Encoding value of a coding ("gzip", "br"); empty for identity.
std::string_view contentCodingName(ContentCoding coding);

// Whether an If-None-Match value ("*" or a list of entity tags) holds etag (a quoted tag, as
// sent in ETag), compared weakly: W/"x" and "x" are the same tag.
bool noneMatchHolds(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace vq::http
