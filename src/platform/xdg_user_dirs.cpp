/*
 * Scans the text line by line for one key, then turns the last value found into a path without
 * trailing slashes. Lines of another form are skipped.
 */
#include "platform/xdg_user_dirs.h"

namespace vq::platform {

namespace {

// The value between the double quotes of a line KEY="value", with its backslash escapes undone;
// nullopt when the line is not of that form.
std::optional<std::string> quotedValue(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  // Also turns away a longer key that merely starts with this one.
  if (line.substr(0, 2) != "=\"") return std::nullopt;
  line.remove_prefix(2);
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return out;
    // The escaped character is taken as it is, so \" does not end the value.
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    out += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::string> xdgUserDir(std::string_view fileText, std::string_view key, const std::string& home) {
  std::optional<std::string> value;
  while (!fileText.empty()) {
    auto end = fileText.find('\n');
    std::string_view line = fileText.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0 and the loop would never end.
    fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (auto v = quotedValue(line, key)) value = std::move(v);
  }
  if (!value) return std::nullopt;
  std::string path;
  if (value->rfind("$HOME/", 0) == 0) {
    // Dropping five characters keeps the slash: "$HOME/Downloads" with home "/home/u" gives
    // "/home/u/Downloads".
    path = home + value->substr(5);
  } else if (!value->empty() && value->front() == '/') {
    path = *value;
  } else {
    return std::nullopt;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string bareHome = home;
  while (bareHome.size() > 1 && bareHome.back() == '/') bareHome.pop_back();
  // Both sides are stripped first, so "$HOME/" matches home whether or not that ends in a slash.
  if (path == bareHome) return std::nullopt;
  return path;
}

}  // namespace vq::platform
