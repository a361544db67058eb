#include "app/routes.h"

#include "app/app.h"
#include "app/desktop.h"
#include "app/history.h"
#include "app/info.h"
#include "app/settings.h"
#include "discovery/peers_route.h"
#include "http/front.h"
#include "offers/offer_routes.h"
#include "receive/approvals.h"
#include "receive/texts.h"
#include "receive/upload_routes.h"
#include "web/assets.h"

namespace vq {

namespace {
using Fn = void (*)(App&, http::Request&, http::Response&);

http::Handler bind(App& app, Fn fn) {
  return [&app, fn](http::Request& req, http::Response& resp) { fn(app, req, resp); };
}
}  // namespace

std::vector<http::Route> routeTable(App& app) {
  return {
      {"/", bind(app, handleIndex), false},
      {"/manifest.webmanifest", bind(app, handleManifest), false},
      {"/icon.svg", bind(app, handleIcon), false},
      {"/fonts/", bind(app, handleFont), false},
      {"/awake.webm", bind(app, handleAwakeVideo), false},
      {"/awake.mp4", bind(app, handleAwakeVideo), false},
      {"/api/info", bind(app, handleInfo), false},
      {"/api/peers", bind(app, handlePeers), false},
      {"/api/offers", bind(app, handleOffers), false},
      {"/api/offers/clear", bind(app, handleOffersClear), true},
      {"/offer/", bind(app, handleOfferDownload), false},
      {"/offer-thumb/", bind(app, handleOfferThumb), false},
      {"/api/upload/start", bind(app, handleUploadStart), false},
      {"/api/upload/chunk", bind(app, handleUploadChunk), false},
      {"/api/upload/finish", bind(app, handleUploadFinish), false},
      {"/api/upload/cancel", bind(app, handleUploadCancel), false},
      {"/api/upload/status", bind(app, handleUploadStatus), false},
      {"/api/pending", bind(app, handlePending), true},
      {"/api/pending/approve", bind(app, handlePendingApprove), true},
      {"/api/pending/reject", bind(app, handlePendingReject), true},
      {"/api/text", bind(app, handleTextSend), false},
      {"/api/text/status", bind(app, handleTextStatus), false},
      {"/api/texts", bind(app, handleTexts), true},
      {"/api/settings", bind(app, handleSettings), true},
      {"/api/history", bind(app, handleHistory), true},
      {"/api/history/clear", bind(app, handleHistoryClear), true},
      {"/api/open-folder", bind(app, handleOpenFolder), true},
      {"/api/autostart", bind(app, handleAutostart), true},
      // Open like the page itself: the code only says what "/api/info" already tells anyone.
      {"/qr.svg", bind(app, handleAddressQR), false},
      // The worker the page hashes what it sends in; open like the page that loads it.
      {"/hash-worker.js", bind(app, handleHashWorker), false},
  };
}

http::Handler buildFront(App& app) {
  auto router = std::make_shared<http::Router>(routeTable(app));
  return http::withHeaders(http::cors([router](http::Request& req, http::Response& resp) { (*router)(req, resp); }));
}

}  // namespace vq
