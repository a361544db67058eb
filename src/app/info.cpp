#include "app/info.h"

#include "app/app.h"
#include "app/qr_svg.h"
#include "http/front.h"
#include "platform/platform.h"
#include "services/lan.h"

namespace vq {

void handleInfo(App& app, http::Request& req, http::Response& resp) {
  Settings s = app.settings.snapshot();
  json::Value v = json::Value::object();
  v["app"] = kAppTag;
  v["autoAccept"] = s.AutoAccept;
  // With encrypted connections on: whether this request came over TLS, and the certificate's
  // fingerprint to compare with what the browser shows (in sorted order, as the other keys).
  // A PC that serves plain HTTP only answers exactly as it always has.
  if (app.settings.httpsOn()) {
    v["encrypted"] = req.encrypted;
    v["fingerprint"] = app.settings.tlsFingerprint();
    v["https"] = true;
  }
  auto ips = lanIPs();
  v["ips"] = ips ? json::Value(*ips) : json::Value(nullptr);
  v["isLocalhost"] = http::isLocalhost(req);
  v["name"] = s.Name;
  v["os"] = platform::osName();
  v["port"] = app.serverPort.load();
  v["version"] = kVersion;
  http::writeJSON(resp, v);
}

void handleAddressQR(App& app, http::Request&, http::Response& resp) {
  auto ips = lanIPs();
  const char* scheme = app.settings.httpsOn() ? "https://" : "http://";
  auto svg =
      ips && !ips->empty() ? qrSvg(scheme + ips->front() + ":" + std::to_string(app.serverPort.load())) : std::nullopt;
  if (!svg) {
    http::notFound(resp);
    return;
  }
  resp.headers.set("Content-Type", "image/svg+xml");
  // Addresses come and go with the network; the code is made afresh on every request.
  resp.headers.set("Cache-Control", "no-store");
  resp.write(*svg);
}

}  // namespace vq
