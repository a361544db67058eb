#include "app/info.h"

#include "app/app.h"
#include "app/lan.h"
#include "http/front.h"

namespace vq {

const char* osName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

void handleInfo(App& app, http::Request& req, http::Response& resp) {
  settings s = app.settings.snapshot();
  json::Value v = json::Value::object();
  v["app"] = kAppTag;
  v["autoAccept"] = s.AutoAccept;
  auto ips = lanIPs();
  v["ips"] = ips ? json::Value(*ips) : json::Value(nullptr);
  v["isLocalhost"] = http::isLocalhost(req);
  v["name"] = s.Name;
  v["os"] = osName();
  v["port"] = app.serverPort.load();
  v["version"] = kVersion;
  http::writeJSON(resp, v);
}

}  // namespace vq
