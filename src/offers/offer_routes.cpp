#include "offers/offer_routes.h"

#include "base/decimal.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "http/front.h"
#include "http/mime.h"
#include "http/serve_content.h"
#include "offers/feature.h"

namespace vq {
namespace {

// The bytes besides letters and digits that a name keeps unencoded in a path segment.
constexpr std::string_view kKeptInSegment = "-._~$&+:=@";

void serveOffer(const Offer& o, http::Request& req, http::Response& resp, bool thumbnail) {
  auto content = http::openFileContent(o.Path);
  if (!content) {
    http::notFound(resp);
    return;
  }
  // The file is whatever its owner put there: opened in a tab, it must never run as this
  // PC's page.
  http::sandboxUntrusted(resp);
  if (thumbnail) {
    resp.headers.set("Cache-Control", "private, max-age=300");
    // An SVG is a document that can carry script. As an image (the page's <img>) a browser
    // runs none of it and ignores the disposition; opened by its address it is saved, not shown.
    if (isSvgName(o.Name)) resp.headers.set("Content-Disposition", contentDisposition(o.Name));
  } else {
    resp.headers.set("Content-Disposition", contentDisposition(o.Name));
  }
  http::serveContent(req, resp, o.Name, *content);
}

}  // namespace

std::optional<Offer> getOffer(OffersContext& app, const http::Request& req, std::string_view prefix) {
  std::string_view rest = req.path;
  if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
  auto index = parseDecimalInt64(rest);
  if (!index) return std::nullopt;
  // The bounds check is left to at(): "-1" parses as a number but names no offer.
  return app.offers.at(*index);
}

bool isSvgName(std::string_view name) { return unicode::toLowerForCompare(http::extensionOf(name)) == ".svg"; }

bool isImageName(std::string_view name) {
  std::string ext = unicode::toLowerForCompare(http::extensionOf(name));
  for (const char* e : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".svg", ".avif"}) {
    if (ext == e) return true;
  }
  return false;
}

std::string contentDisposition(std::string_view name) {
  return "attachment; filename*=UTF-8''" + percentEncode(name, kKeptInSegment);
}

void handleOffers(OffersContext& app, http::Request&, http::Response& resp) {
  json::Value rows = json::Value::array();
  auto offers = app.offers.all();
  for (std::size_t i = 0; i < offers.size(); ++i) {
    json::Value o = json::Value::object();
    // The position in the list is the number the download and thumbnail paths expect after their
    // prefix.
    o["index"] = i;
    o["name"] = offers[i].Name;
    o["size"] = offers[i].Size;
    o["image"] = isImageName(offers[i].Name);
    rows.push_back(std::move(o));
  }
  // The name is read after the offer lock is released; the two locks are never held together.
  json::Value v = json::Value::object();
  v["from"] = app.settings.getDeviceName();
  v["offers"] = std::move(rows);
  http::writeJSON(resp, v);
}

void handleOffersClear(OffersContext& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  app.offers.clear();
  http::writeJSON(resp, json::Value{{"ok", true}});
}

void handleOfferDownload(OffersContext& app, http::Request& req, http::Response& resp) {
  auto o = getOffer(app, req, "/offer/");
  if (!o) {
    http::notFound(resp);
    return;
  }
  serveOffer(*o, req, resp, false);
}

void handleOfferThumb(OffersContext& app, http::Request& req, http::Response& resp) {
  auto o = getOffer(app, req, "/offer-thumb/");
  // The empty case is tested first because o->Name needs an offer; other file types get the same
  // reply as an unknown index.
  if (!o || !isImageName(o->Name)) {
    http::notFound(resp);
    return;
  }
  serveOffer(*o, req, resp, true);
}

}  // namespace vq
