#pragma once
// Windows speaks UTF-16 in its wide calls; the program speaks UTF-8 everywhere else. These two
// turn one into the other at the boundary, so no name ever passes through a code page.
#include <string>
#include <string_view>

namespace vq::platform {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

}  // namespace vq::platform
