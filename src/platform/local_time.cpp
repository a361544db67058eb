/*
 * Renders time points as local text by passing localOffset to json::formatTime; a json::Time
 * carries the point beside its text.
 */
#include "platform/time.h"

namespace vq::platform {

std::string formatLocalTime(std::chrono::system_clock::time_point t) { return json::formatTime(t, localOffset); }

json::Time localTime(std::chrono::system_clock::time_point t) { return json::Time{t, formatLocalTime(t)}; }

json::Time localTimeNow() { return localTime(std::chrono::system_clock::now()); }

}  // namespace vq::platform
