/*
 * Builds argument vectors for rundll32, explorer and reg, and reads the outcome once the caller
 * has run them. Nothing here starts a process.
 */
#include "platform/reg_commands.h"

#include "base/quote_text.h"

namespace vq::platform {

std::vector<std::string> browserCommand(const std::string& url) {
  return {"rundll32", "url.dll,FileProtocolHandler", url};
}

std::vector<std::string> explorerCommand(const std::string& folder) { return {"explorer", folder}; }

std::vector<std::string> regQueryCommand(const std::string& valueName) {
  return {"reg", "query", kRunKey, "/v", valueName};
}

std::vector<std::string> regAddCommand(const std::string& exePath, const AutostartEntry& entry) {
  std::string data = quoteText(exePath);
  for (const std::string& option : entry.options) data += " " + option;
  // /f makes reg overwrite an existing value without asking, so a second add replaces the first.
  return {"reg", "add", kRunKey, "/v", entry.name, "/t", "REG_SZ", "/d", data, "/f"};
}

std::vector<std::string> regDeleteCommand(const std::string& valueName) {
  return {"reg", "delete", kRunKey, "/v", valueName, "/f"};
}

bool regQueryEnabled(const StatusOr<ProgramOutput>& r, const std::string& valueName) {
  // r.ok() must come first, since the later tests look inside the result. An empty name is ruled
  // out because find("") succeeds on whatever reg printed.
  return r.ok() && r->exitStatus == 0 && !valueName.empty() && r->output.find(valueName) != std::string::npos;
}

Status regUpdateStatus(const StatusOr<ProgramOutput>& r) {
  if (!r.ok()) return r.status();
  if (r->exitStatus != 0) return Status::failure("exit status " + std::to_string(r->exitStatus));
  return Status::success();
}

}  // namespace vq::platform
