#pragma once
// The page, manifest, icon and fonts, all served from memory.
#include <map>
#include <string>
#include <string_view>

#include "http/message.h"

namespace vq {

class App;

namespace embedded {
extern const std::string_view asset_page;
extern const std::string_view asset_icon;
}  // namespace embedded

// The fonts that may be served, by bare file name, with their content types.
const std::map<std::string, std::string, std::less<>>& fontTypes();
// An embedded font's bytes; empty when there is no such file.
std::string_view embeddedFont(std::string_view name);

void handleIndex(App& app, http::Request& req, http::Response& resp);
void handleManifest(App& app, http::Request& req, http::Response& resp);
void handleIcon(App& app, http::Request& req, http::Response& resp);
void handleFont(App& app, http::Request& req, http::Response& resp);
// "/awake.webm" and "/awake.mp4": the muted looping video that keeps a phone's screen on while
// a plain-http page sends (the page's policy allows media from its own origin only).
void handleAwakeVideo(App& app, http::Request& req, http::Response& resp);

}  // namespace vq
