#pragma once
// Writing the bytes of a chunk into an upload's partial file. Opening the file, below the
// receive folder and never through a link, is platform/beneath.h's part.
#include <cstddef>

namespace vq {

// Writes all n bytes; false when the file refuses them (disk full, I/O error).
bool writeAll(int fd, const char* data, std::size_t n);

}  // namespace vq
