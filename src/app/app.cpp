#include "app/app.h"

#include "platform/fspath.h"

namespace vq {

std::string historyPathFor(const std::string& configPath) {
  return fspath::join(fspath::dir(configPath), "history.json");
}

std::string receiptsPathFor(const std::string& configPath) {
  return fspath::join(fspath::dir(configPath), "receipts.json");
}

App::App(AppInit init, Console& c)
    : selfID(std::move(init.selfID)),
      configPath(init.configPath),
      historyPath(historyPathFor(init.configPath)),
      tls(std::move(init.tls)),
      console(c),
      settings(std::move(init.configPath), std::move(init.deviceName), init.autoAcceptOn, std::move(init.receiveDir),
               HttpsState{init.savedHttps, tls ? std::move(init.tlsFingerprint) : std::string()}),
      history(historyPath),
      receipts(receiptsPathFor(configPath)),
      offers(std::move(init.offers)) {}

}  // namespace vq
