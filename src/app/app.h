#pragma once
// The composition root: one App owns the services and every table with its lock, and hands each
// feature exactly the parts it works with, in that feature's context. Two Apps can live in one
// process (tests), each with its own server.
#include <atomic>
#include <string>
#include <vector>

#include "discovery/feature.h"
#include "offers/feature.h"
#include "receive/feature.h"
#include "services/clock.h"
#include "services/console.h"
#include "services/history.h"
#include "services/journal.h"
#include "services/product.h"
#include "services/settings.h"

namespace vq {

struct AppInit {
  std::string selfID;
  std::string configPath;
  std::string deviceName;
  bool autoAcceptOn = false;
  std::string receiveDir;  // absolute
  std::vector<Offer> offers;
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
  SettingsStore settings;
  // What changed in the history and the receipts since their files were last written whole.
  Journal journal;
  History history;
  // Which upload job finished as which file, beside the history.
  Receipts receipts;
  Trust trust;
  UploadTable uploads;
  TextTable texts;
  OfferList offers;
  PeerTable peerTable;

  // Reads the history, the receipts and the journal beside them once at start-up, before the
  // server runs, folds the journal into the two files and starts it anew.
  void loadSaved();

  // What each feature is given: references to the members above, built after them.
  ReceiveContext receiveContext{console, clock, settings, history, receipts, trust, uploads, texts};
  DiscoveryContext discoveryContext{selfID, serverPort, console, settings, peerTable};
  OffersContext offersContext{settings, offers};
};

// The history file always lies beside the settings file, and the receipts file and the journal
// beside both.
std::string historyPathFor(const std::string& configPath);
std::string receiptsPathFor(const std::string& configPath);
std::string journalPathFor(const std::string& configPath);

}  // namespace vq
