/*
 * Derives the paths of the saved files from the settings path, builds the App on them and loads
 * what they hold in a separate step.
 */
#include "app/app.h"

#include "platform/fspath.h"

namespace vq {

std::string historyPathFor(const std::string& configPath) {
  return fspath::join(fspath::dir(configPath), "history.json");
}

std::string receiptsPathFor(const std::string& configPath) {
  return fspath::join(fspath::dir(configPath), "receipts.json");
}

std::string journalPathFor(const std::string& configPath) {
  return fspath::join(fspath::dir(configPath), "journal.jsonl");
}

// Members are built in the order app.h declares them. configPath is copied before settings takes
// init.configPath by move, so later members use the copy.
App::App(AppInit init, Console& c)
    : selfID(std::move(init.selfID)),
      configPath(init.configPath),
      historyPath(historyPathFor(init.configPath)),
      console(c),
      settings(std::move(init.configPath), std::move(init.deviceName), init.autoAcceptOn, std::move(init.receiveDir)),
      journal(journalPathFor(configPath)),
      history(historyPath, journal),
      receipts(receiptsPathFor(configPath), history, journal),
      offers(std::move(init.offers)) {}

void App::loadSaved() {
  journal.read();
  history.loadHistory();
  receipts.load();
  history.compactAtStart();
  receipts.compactAtStart();
}

}  // namespace vq
