#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "app/app.h"
#include "app/lan.h"
#include "app/options.h"
#include "app/routes.h"
#include "app/settings.h"
#include "discovery/broadcaster.h"
#include "discovery/listener.h"
#include "platform/platform.h"
#include "receive/approvals.h"
#include "receive/paths.h"
#include "util/fspath.h"
#include "util/task_group.h"
#include "util/unicode.h"

namespace vq {

namespace {
const std::string kRule(50, '=');
}

std::optional<http::Listener> listenFirstFree(std::int64_t start) {
  for (std::int64_t port = start; port < start + 10; ++port) {
    if (port < 0 || port > 65535) continue;
    if (auto l = http::listenTCP(static_cast<int>(port))) return l;
  }
  return std::nullopt;
}

std::vector<std::string> consoleReport(const std::string& deviceName, const std::string& receiveDir,
                                       bool autoAccept, const std::optional<std::vector<std::string>>& ips,
                                       int port, const std::vector<std::string>& offerNames) {
  std::vector<std::string> l;
  l.push_back(kRule);
  l.push_back(std::string("  Velquora v") + kVersion + " is running \u2014 this PC: " + deviceName);
  l.push_back(kRule);
  l.push_back("  Received files go to: " + receiveDir);
  l.push_back(autoAccept ? "  Auto-accept: ON (incoming transfers need no approval)"
                         : "  Auto-accept: OFF (approve incoming transfers in the web page on this PC)");
  l.push_back("");
  l.push_back("  On any phone / laptop / PC on the same Wi-Fi,");
  l.push_back("  open this address in a browser:");
  l.push_back("");
  if (ips) {
    for (const auto& ip : *ips) l.push_back("      http://" + ip + ":" + std::to_string(port));
  }
  l.push_back("      http://localhost:" + std::to_string(port) + "   (this computer)");
  if (!offerNames.empty()) {
    l.push_back("");
    l.push_back("  Offering for download (no copy is made):");
    for (const auto& n : offerNames) l.push_back("   - " + n);
  }
  l.push_back("");
  l.push_back("  Keep this window open. Press Ctrl+C to stop.");
  l.push_back(kRule);
  return l;
}

int startUp(const std::string& program, const std::vector<std::string>& args) {
  std::signal(SIGPIPE, SIG_IGN);
  static Console console;

  // 1. Options.
  auto parsed = parseOptions(program, args);
  if (parsed.outcome != ParsedOptions::Outcome::Run) {
    std::fputs(parsed.errorOutput.c_str(), stderr);
    std::fflush(stderr);
    return parsed.exitStatus();
  }
  const Options& opt = parsed.options;

  AppInit init;
  // 2. This run's identity.
  init.selfID = randomID();
  // 3-4. Settings file (the history file lies beside it).
  init.configPath = !opt.config.empty() ? opt.config : defaultConfigPath();
  // 5. Saved settings.
  settings saved = loadSettings(init.configPath);
  // 6. Name: the option when it holds more than white space, else the saved name, else the host name.
  init.deviceName = !unicode::trimSpace(opt.name).empty() ? opt.name : saved.Name;
  if (init.deviceName.empty()) init.deviceName = platform::hostName();
  if (init.deviceName.empty()) init.deviceName = "PC";
  // 7. The option can switch auto-accept on for this run, never off.
  init.autoAcceptOn = saved.AutoAccept || opt.autoAccept;
  // 8. Files to offer.
  for (const auto& arg : opt.files) {
    struct stat st{};
    if (::stat(arg.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      console.line("Skipping (not a file): " + arg);
      continue;
    }
    auto absolute = fspath::abs(arg);
    std::string path = absolute ? *absolute : fspath::clean(arg);
    init.offers.push_back(offer{path, fspath::base(path), static_cast<std::int64_t>(st.st_size)});
  }
  // 9. Receive folder.
  std::string dir = pickReceiveDir(!unicode::trimSpace(opt.dir).empty() ? opt.dir : saved.ReceiveDir);
  if (Status made = fspath::mkdirAll(dir); !made.ok()) {
    console.line("Could not create receive folder: " + made.error());
    return 1;
  }
  init.receiveDir = fspath::abs(dir).value_or(fspath::clean(dir));

  App app(std::move(init), console);
  // 10. Stale partial files (before the server runs, so no upload is using them).
  cleanOldPartials(app.settings.getReceiveDir());
  // 11. History.
  app.history.loadHistory();

  // 12. Routes.
  http::Handler front = buildFront(app);

  // 13. Port.
  auto listener = listenFirstFree(opt.port);
  if (!listener) {
    console.line("Could not start the server. All ports tried are busy.");
    return 1;
  }
  app.serverPort = listener->port();

  // 14. Background tasks, each for the life of the process: the discovery listener, the
  // discovery broadcaster, then the pending-expiry loop. Declared after app, so they are
  // stopped before it goes away.
  TaskGroup tasks;
  const std::int64_t discoveryPort = opt.discoveryPort;
  tasks.start([&app, discoveryPort](const StopSignal& stop) { discoveryListen(app, discoveryPort, stop); });
  tasks.start([&app, discoveryPort](const StopSignal& stop) { discoveryBroadcast(app, discoveryPort, stop); });
  tasks.start([&app](const StopSignal& stop) { expirePendingLoop(app, stop); });

  // 15. Report.
  std::vector<std::string> offerNames;
  for (const auto& o : app.offers.all()) offerNames.push_back(o.Name);
  for (const auto& line : consoleReport(app.settings.getDeviceName(), app.settings.getReceiveDir(),
                                        app.settings.getAutoAccept(), lanIPs(), app.serverPort, offerNames)) {
    console.line(line);
  }

  // 16. Browser.
  if (!opt.noOpen) platform::openURL("http://localhost:" + std::to_string(app.serverPort.load()));

  // 17. Serve for the life of the process. A connection holds up to four descriptors, so the
  // bound on connections in all stays well within what the process may open.
  http::ServerConfig serverConfig;
  serverConfig.maxConnections = http::connectionsWithin(http::raiseDescriptorLimit());
  http::Server server(front, serverConfig);
  std::string err = server.serve(*listener);
  console.line("Server stopped: " + err);
  return 0;
}

}  // namespace vq
