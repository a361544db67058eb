#pragma once
#include <string>
#include <string_view>

namespace vq {

// A text in double quotes with escapes, as error messages show values: a quote and a backslash
// get a backslash, invalid UTF-8 shows as \xNN, and what does not print (controls, format and
// space characters, private use) as \a-style, \xNN, \uNNNN or \UNNNNNNNN escapes.
std::string quoteText(std::string_view s);

}  // namespace vq
