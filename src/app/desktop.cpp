/*
 * Answers the open-folder and autostart requests with JSON and turns a platform failure into a 500
 * that carries its reason. Reading and switching autostart pass the same entry, so both speak of
 * the same registration.
 */
#include "app/desktop.h"

#include "app/app.h"
#include "http/front.h"
#include "platform/platform.h"

namespace vq {

void handleOpenFolder(App& app, http::Request& req, http::Response& resp) {
  if (!http::requirePost(req, resp)) return;
  // The folder comes from the settings at the time of the request, not from the request itself.
  if (auto opened = platform::openFolder(app.settings.getReceiveDir()); !opened.ok()) {
    http::fail(resp, 500, "could not open folder: " + opened.error());
    return;
  }
  http::writeJSON(resp, json::Value{{"ok", true}});
}

const platform::AutostartEntry& autostartEntry() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const platform::AutostartEntry entry{
      "Velquora", "velquora", "Send and receive files between the devices of this network", {"-no-open"}};
  return entry;
}

void handleAutostart(App&, http::Request& req, http::Response& resp) {
  std::string exe = platform::executablePath().value_or("");
  auto reply = [&](bool enabled) {
    json::Value v = json::Value::object();
    v["enabled"] = enabled;
    v["supported"] = true;
    http::writeJSON(resp, v);
  };
  if (req.method == "GET") {
    reply(platform::autostartEnabled(autostartEntry()));
    return;
  }
  if (req.method != "POST") {
    http::fail(resp, 405, "GET or POST");
    return;
  }
  bool enabled = false;
  json::Field fields[] = {{"enabled", &enabled}};
  if (!http::decodeJSON(resp, req, fields)) return;
  if (auto updated = platform::setAutostart(enabled, exe, autostartEntry()); !updated.ok()) {
    http::fail(resp, 500, "registry update failed: " + updated.error());
    return;
  }
  // Echoes the requested value once the update succeeded; the state is not read back.
  reply(enabled);
}

}  // namespace vq
