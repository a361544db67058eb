#pragma once
// The user's well-known folders on freedesktop systems, as xdg-user-dirs records them in
// $XDG_CONFIG_HOME/user-dirs.dirs: lines such as XDG_DOWNLOAD_DIR="$HOME/Downloads". A desktop
// in another language names the folder in that language ("$HOME/Descargas"), and a user may
// have moved it; this file is where they said so.
#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

// The folder the file's text gives for key (e.g. "XDG_DOWNLOAD_DIR"), with "$HOME" replaced by
// home; the last line for the key counts, as in the shell that the file is written for.
// nullopt when the key is missing, its value is neither "$HOME/..." nor an absolute path, or
// it is the home folder itself (which the tool writes for a folder the user switched off).
std::optional<std::string> xdgUserDir(std::string_view fileText, std::string_view key, const std::string& home);

}  // namespace vq::platform
