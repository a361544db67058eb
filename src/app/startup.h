#pragma once
#include <optional>
#include <string>
#include <vector>

#include "http/server.h"
#include "services/console.h"

namespace vq {

// Runs the program: options, settings, receive folder, port, background tasks, report,
// browser, then serving until the process ends. Returns the exit status.
int startUp(const std::string& program, const std::vector<std::string>& args);

// Binds the first free port of start, start+1, ..., start+9.
std::optional<http::Listener> listenFirstFree(std::int64_t start);

// The console report, line by line. tlsFingerprint: of the certificate served over https; empty
// when this run serves plain HTTP only (the report is then as it always was).
std::vector<std::string> consoleReport(const std::string& deviceName, const std::string& receiveDir, bool autoAccept,
                                       const std::optional<std::vector<std::string>>& ips, int port,
                                       const std::vector<std::string>& offerNames,
                                       const std::string& tlsFingerprint = "");

}  // namespace vq
