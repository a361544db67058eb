#include "app/startup.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/options.h"
#include "app/routes.h"
#include "base/unicode.h"
#include "discovery/broadcaster.h"
#include "discovery/listener.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/task_group.h"
#include "receive/approvals.h"
#include "receive/paths.h"
#include "services/lan.h"
#include "services/settings.h"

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

std::vector<std::string> consoleReport(const std::string& deviceName, const std::string& receiveDir, bool autoAccept,
                                       const std::optional<std::vector<std::string>>& ips, int port,
                                       const std::vector<std::string>& offerNames) {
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
  platform::prepareSockets();
  platform::setUpConsole();
  static Console console;

  auto parsed = parseOptions(program, args);
  if (parsed.outcome != ParsedOptions::Outcome::Run) {
    std::fputs(parsed.errorOutput.c_str(), stderr);
    std::fflush(stderr);
    return parsed.exitStatus();
  }
  const Options& opt = parsed.options;

  AppInit init;
  // A new identity every run, so peers never mistake this run for an earlier one.
  init.selfID = randomID();
  // The history file lies beside the settings file, wherever the option puts that.
  init.configPath = !opt.config.empty() ? opt.config : defaultConfigPath();
  // One copy per settings folder: two would each write the settings and the history over the
  // other's (entries lost, a reader seeing a file half of one and half of the other). The lock
  // lasts as long as the process. A folder that cannot be made or locked (read-only) is used
  // unlocked: nothing can be saved there anyway.
  const std::string configDir = fspath::dir(init.configPath);
  (void)fspath::mkdirAll(configDir);
  static platform::FileLock folderLock;
  auto locked = platform::lockFile(fspath::join(configDir, kSettingsLockName));
  if (locked.ok() && !locked->held()) {
    console.line("Another copy of Velquora is already running with the settings in " + configDir +
                 ". Close it first, or give this copy settings of its own with -config.");
    return 1;
  }
  if (locked.ok()) folderLock = std::move(*locked);
  Settings saved = loadSettings(init.configPath);
  // The name option counts when it holds more than white space, and then exactly as typed.
  init.deviceName = !unicode::trimSpace(opt.name).empty() ? opt.name : saved.Name;
  if (init.deviceName.empty()) init.deviceName = platform::hostName();
  if (init.deviceName.empty()) init.deviceName = "PC";
  // The option can switch auto-accept on for this run, never off.
  init.autoAcceptOn = saved.AutoAccept || opt.autoAccept;
  // Each file named on the command line is offered as it is now (following links); a missing
  // path or a folder is reported and left out.
  for (const auto& arg : opt.files) {
    const std::filesystem::path fsPath(std::u8string(arg.begin(), arg.end()));
    std::error_code ec;
    const auto status = std::filesystem::status(fsPath, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
      console.line("Skipping (not a file): " + arg);
      continue;
    }
    // A device or pipe has no size of its own to offer.
    std::uintmax_t size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(fsPath, ec) : 0;
    if (ec) size = 0;
    auto absolute = fspath::abs(arg);
    std::string path = absolute ? *absolute : fspath::clean(arg);
    init.offers.push_back(Offer{path, fspath::base(path), static_cast<std::int64_t>(size)});
  }
  // Made absolute first, the way the system reads it, so the folder created is the one recorded.
  std::string dir = pickReceiveDir(!unicode::trimSpace(opt.dir).empty() ? opt.dir : saved.ReceiveDir);
  dir = fspath::abs(dir).value_or(fspath::clean(dir));
  if (Status made = fspath::mkdirAll(dir); !made.ok()) {
    console.line("Could not create receive folder: " + made.error());
    return 1;
  }
  init.receiveDir = dir;

  App app(std::move(init), console);
  // Stale partial files go before the server runs, while no upload can be using them.
  cleanOldPartials(app.settings.getReceiveDir());
  app.loadSaved();

  http::Handler front = buildFront(app);

  // The port is bound before the report so the report can name it; connections that arrive
  // before serving begins wait in the backlog.
  auto listener = listenFirstFree(opt.port);
  if (!listener) {
    console.line("Could not start the server. All ports tried are busy.");
    return 1;
  }
  app.serverPort = listener->port();

  // Background tasks, each for the life of the process: the discovery listener, the discovery
  // broadcaster, then the pending-expiry loop. Declared after app, so they are stopped before
  // it goes away.
  TaskGroup tasks;
  const std::int64_t discoveryPort = opt.discoveryPort;
  tasks.start(
      [&app, discoveryPort](const StopSignal& stop) { discoveryListen(app.discoveryContext, discoveryPort, stop); });
  tasks.start(
      [&app, discoveryPort](const StopSignal& stop) { discoveryBroadcast(app.discoveryContext, discoveryPort, stop); });
  tasks.start([&app](const StopSignal& stop) { expirePendingLoop(app.receiveContext, stop); });

  std::vector<std::string> offerNames;
  for (const auto& o : app.offers.all()) offerNames.push_back(o.Name);
  for (const auto& line : consoleReport(app.settings.getDeviceName(), app.settings.getReceiveDir(),
                                        app.settings.getAutoAccept(), lanIPs(), app.serverPort, offerNames)) {
    console.line(line);
  }

  if (!opt.noOpen) platform::openURL("http://localhost:" + std::to_string(app.serverPort.load()));

  // Serve for the life of the process. A connection holds up to four descriptors, so the bound
  // on connections in all stays well within what the process may open.
  http::ServerConfig serverConfig;
  serverConfig.maxConnections = http::connectionsWithin(platform::raiseDescriptorLimit());
  http::Server server(front, serverConfig);
  std::string err = server.serve(*listener);
  console.line("Server stopped: " + err);
  return 0;
}

}  // namespace vq
