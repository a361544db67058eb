#include "platform/reg_commands.h"

#include "base/quote_text.h"

namespace vq::platform {

std::vector<std::string> browserCommand(const std::string& url) {
  return {"rundll32", "url.dll,FileProtocolHandler", url};
}

std::vector<std::string> explorerCommand(const std::string& folder) { return {"explorer", folder}; }

std::vector<std::string> regQueryCommand() { return {"reg", "query", kRunKey, "/v", kRunValueName}; }

std::vector<std::string> regAddCommand(const std::string& exePath) {
  return {"reg", "add", kRunKey, "/v", kRunValueName, "/t", "REG_SZ", "/d", quoteText(exePath) + " -no-open", "/f"};
}

std::vector<std::string> regDeleteCommand() { return {"reg", "delete", kRunKey, "/v", kRunValueName, "/f"}; }

bool regQueryEnabled(const RunResult& r) {
  return r.started && r.error.empty() && r.exitStatus == 0 && r.output.find(kRunValueName) != std::string::npos;
}

Status regUpdateStatus(const RunResult& r) {
  if (!r.error.empty()) return Status::failure(r.error);
  if (r.exitStatus != 0) return Status::failure("exit status " + std::to_string(r.exitStatus));
  return Status::success();
}

}  // namespace vq::platform
