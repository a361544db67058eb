#include "app/routes.h"

#include "app/app.h"
#include "app/desktop.h"
#include "app/info.h"
#include "discovery/feature.h"
#include "http/front.h"
#include "offers/feature.h"
#include "receive/feature.h"
#include "services/history.h"
#include "services/settings.h"
#include "web/feature.h"

namespace vq {

std::vector<http::Route> routeTable(App& app) {
  // This program's own routes; each feature lists its own beside its handlers.
  std::vector<http::Route> routes = {
      {"/api/info", http::bindTo(app, handleInfo), false},
      {"/api/settings", http::bindTo(app.settings, handleSettings), true},
      {"/api/history", http::bindTo(app.history, handleHistory), true},
      {"/api/history/clear", http::bindTo(app.history, handleHistoryClear), true},
      {"/api/open-folder", http::bindTo(app, handleOpenFolder), true},
      {"/api/autostart", http::bindTo(app, handleAutostart), true},
      // Open like the page itself: the code only says what "/api/info" already tells anyone.
      {"/qr.svg", http::bindTo(app, handleAddressQR), false},
  };
  for (auto&& part : {webRoutes(), discoveryRoutes(app.discoveryContext), offerRoutes(app.offersContext),
                      receiveRoutes(app.receiveContext)}) {
    routes.insert(routes.end(), part.begin(), part.end());
  }
  return routes;
}

http::Handler buildFront(App& app) {
  auto router = std::make_shared<http::Router>(routeTable(app));
  http::Handler routed = [router](http::Request& req, http::Response& resp) { (*router)(req, resp); };
  // With https on, plain requests from other machines are sent there (the page) or refused (the
  // API), inside CORS so a page elsewhere can read the refusal.
  if (app.settings.httpsOn()) routed = http::encryptedOnly(std::move(routed));
  return http::withHeaders(http::cors(std::move(routed)));
}

}  // namespace vq
