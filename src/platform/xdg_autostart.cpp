#include "platform/xdg_autostart.h"

#include "platform/fspath.h"
#include "platform/platform.h"

namespace vq::platform {

std::optional<std::string> autostartEntryPath(const std::string& id) {
  auto config = userConfigDir();
  if (!config || config->empty() || id.empty()) return std::nullopt;
  return fspath::join(fspath::join(*config, "autostart"), id + ".desktop");
}

std::optional<std::string> desktopExecArgument(const std::string& exePath) {
  // First the quoting rule: inside double quotes, " ` $ and \ take a backslash.
  std::string quoted = "\"";
  for (char c : exePath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Then the rules of a string value, which a reader undoes before the quoting: backslash and
  // the white-space controls as escapes; and a literal percent sign doubled (field codes).
  std::string out;
  for (char ch : quoted) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default:
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        out += ch;
    }
  }
  return out;
}

std::optional<std::string> autostartEntryText(const std::string& exePath, const AutostartEntry& entry) {
  auto exec = desktopExecArgument(exePath);
  if (!exec) return std::nullopt;
  for (const std::string& option : entry.options) *exec += " " + option;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         entry.name +
         "\n"
         "Comment=" +
         entry.comment +
         "\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace vq::platform
