#pragma once
// The text of a Windows error code (GetLastError, WSAGetLastError), in the form the program
// shows every system error: lower case first letter, no closing full stop ("access is denied").
#include <string>

namespace vq::platform {

std::string windowsErrorText(unsigned long code);

}  // namespace vq::platform
