#pragma once
// The program's process-wide state: one App owns every table and its lock, and is handed to
// every route handler. Two Apps can live in one process (tests), each with its own server.
#include <atomic>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/console.h"
#include "app/history.h"
#include "app/settings.h"
#include "discovery/peer_table.h"
#include "offers/offer.h"
#include "receive/texts.h"
#include "receive/receipts.h"
#include "receive/trust.h"
#include "receive/uploads.h"

namespace vq {

inline constexpr const char* kVersion = "3.0.1";
inline constexpr const char* kAppTag = "velquora";

struct AppInit {
  std::string selfID;
  std::string configPath;
  std::string deviceName;
  bool autoAcceptOn = false;
  std::string receiveDir;  // absolute
  std::vector<offer> offers;
};

class App {
 public:
  App(AppInit init, Console& console);

  // Fixed at start-up and read without a lock.
  const std::string selfID;
  const std::string configPath;
  const std::string historyPath;
  // Set once when the port is bound, before any other task reads it.
  std::atomic<int> serverPort{0};

  Console& console;
  // Ages of waiting items are read from this clock.
  SteadyClock clock;
  Settings settings;
  History history;
  // Which upload job finished as which file, beside the history.
  Receipts receipts;
  Trust trust;
  UploadTable uploads;
  TextTable texts;
  OfferList offers;
  PeerTable peerTable;
};

// The history file always lies beside the settings file, and the receipts file beside both.
std::string historyPathFor(const std::string& configPath);
std::string receiptsPathFor(const std::string& configPath);

}  // namespace vq
