#pragma once
// Content types of served files: first by the name's extension from our own table, else by
// looking at the file's first bytes the way browsers do (WHATWG MIME Sniffing, the rules for
// identifying an unknown type, scriptable types included).
#include <cstddef>
#include <string>
#include <string_view>

namespace vq::http {

// How many leading bytes of a file the sniffer looks at.
inline constexpr std::size_t kSniffLength = 512;

// The extension of a name: from its last "." after the last "/" or "\" to the end, or empty.
std::string_view extensionOf(std::string_view name);

// The type our table gives the name's extension (compared lower-cased); empty when none.
std::string typeByExtension(std::string_view name);

// The type the first bytes of a resource show; "application/octet-stream" when nothing matches
// and they hold binary bytes. Text types carry their character set.
std::string sniffContentType(std::string_view head);

}  // namespace vq::http
