// The console on Linux: the terminal or pipe behind descriptor 1 takes UTF-8 as it is.
#include "platform/beneath.h"
#include "platform/console.h"

namespace vq::platform {

void setUpConsole() {}

void writeStdout(std::string_view utf8) { (void)writeAll(1, utf8.data(), utf8.size()); }

}  // namespace vq::platform
