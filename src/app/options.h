#pragma once
// Command-line options: -name or --name, values as the next argument or after "=", switches
// that accept "=false", parsing that stops at the first non-option or after "--".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

struct Options {
  std::int64_t port = 8765;
  std::string dir;
  std::string name;
  std::int64_t discoveryPort = 8766;
  bool noOpen = false;
  std::string config;
  bool autoAccept = false;
  // Encrypted connections for this run (can switch the saved setting on, never off); a
  // certificate and key of the user's own switch them on too.
  bool https = false;
  std::string cert;
  std::string key;
  std::vector<std::string> files;  // positional arguments: files to offer
};

struct ParsedOptions {
  enum class Outcome { Run, Help, Error };
  Outcome outcome = Outcome::Run;
  Options options;
  std::string errorOutput;  // what goes to standard error (help or error line plus usage)
  int exitStatus() const { return outcome == Outcome::Help ? 0 : 2; }
};

ParsedOptions parseOptions(std::string_view program, const std::vector<std::string>& args);

std::string usageText(std::string_view program);

}  // namespace vq
