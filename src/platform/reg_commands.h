#pragma once
// The Windows side of the desktop functions: the "rundll32", "explorer" and "reg" command
// lines and how their outcome is read. Kept apart from the Windows implementation so they are
// checked on every system.
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vq::platform {

inline constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::vector<std::string> browserCommand(const std::string& url);
std::vector<std::string> explorerCommand(const std::string& folder);
// valueName is the entry's name: the value under the Run key.
std::vector<std::string> regQueryCommand(const std::string& valueName);
// The data is the executable path in double quotes with backslashes doubled and other
// non-printable characters escaped, then the entry's options, each after a space, passed as one
// argument.
std::vector<std::string> regAddCommand(const std::string& exePath, const AutostartEntry& entry);
std::vector<std::string> regDeleteCommand(const std::string& valueName);

// The query counts only when reg ran, ended with status 0 and printed the value name.
bool regQueryEnabled(const StatusOr<ProgramOutput>& r, const std::string& valueName);
// Success when reg ran and ended with status 0; else why not ("exit status 1").
Status regUpdateStatus(const StatusOr<ProgramOutput>& r);

}  // namespace vq::platform
