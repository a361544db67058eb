#pragma once
// Names of files that Windows runs, or lets run code, when they are opened: the one list the
// program asks before it marks an item waiting for approval as a program file (the page shows
// the warning the server's "executable" flag asks for; it keeps no list of its own).
#include <string_view>

namespace vq {

// Whether the extension (after the last "." of the last element, lower-cased) is one of them.
bool isExecutableName(std::string_view name);

}  // namespace vq
