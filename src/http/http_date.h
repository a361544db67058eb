#pragma once
// HTTP dates: written in the preferred IMF-fixdate form, read in all three forms a recipient
// must accept (IMF-fixdate, the obsolete RFC 850 form and C's asctime form).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::http {

// "Sun, 06 Nov 1994 08:49:37 GMT"; fractions of a second are dropped.
std::string formatHttpDate(std::chrono::system_clock::time_point t);

// Seconds since the Unix epoch; nullopt when the text is none of the three forms.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace vq::http
