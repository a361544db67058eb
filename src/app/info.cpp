#include "app/info.h"

#include "app/app.h"
#include "app/lan.h"
#include "http/front.h"
#include "platform/platform.h"

namespace vq {

void handleInfo(App& app, http::Request& req, http::Response& resp) {
  settings s = app.settings.snapshot();
  json::Value v = json::Value::object();
  v["app"] = kAppTag;
  v["autoAccept"] = s.AutoAccept;
  auto ips = lanIPs();
  v["ips"] = ips ? json::Value(*ips) : json::Value(nullptr);
  v["isLocalhost"] = http::isLocalhost(req);
  v["name"] = s.Name;
  v["os"] = platform::osName();
  v["port"] = app.serverPort.load();
  v["version"] = kVersion;
  http::writeJSON(resp, v);
}

}  // namespace vq
