#pragma once
// The log-on start entry on freedesktop systems: a desktop entry file in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart).
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vq::platform {

// The path of the entry `id`.desktop; nullopt when the user's configuration folder is unknown.
std::optional<std::string> autostartEntryPath(const std::string& id);

// The executable path as one argument of an Exec= line: in double quotes, with the characters
// the quoting rules reserve escaped, then the string-value escapes and "%%" for a percent
// sign. nullopt for a path holding control characters an entry cannot carry.
std::optional<std::string> desktopExecArgument(const std::string& exePath);

// The whole entry for the executable, started with the entry's options; nullopt when the path
// cannot be written in it.
std::optional<std::string> autostartEntryText(const std::string& exePath, const AutostartEntry& entry);

}  // namespace vq::platform
