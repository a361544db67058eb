#include "platform/xdg_autostart.h"

#include "platform/fspath.h"
#include "platform/platform.h"

namespace vq::platform {

std::optional<std::string> autostartEntryPath() {
  auto config = userConfigDir();
  if (!config || config->empty()) return std::nullopt;
  return fspath::join(fspath::join(*config, "autostart"), "velquora.desktop");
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

std::optional<std::string> autostartEntryText(const std::string& exePath) {
  auto exec = desktopExecArgument(exePath);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velquora\n"
         "Comment=Send and receive files between the devices of this network\n"
         // Started at log-on, the copy opens no browser window: the page is a bookmark away.
         "Exec=" + *exec + " -no-open\n"
         "Terminal=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace vq::platform
