#pragma once
// The page (its markup, style sheet and modules), its hash worker, manifest, icon and fonts, all
// served from memory.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace vq {

// The policy "/hash-worker.js" runs under in place of the page's: the worker may compile the
// WebAssembly it carries ('wasm-unsafe-eval') and do nothing else, no script text evaluated, no
// fetch, no import. The page's own policy keeps WebAssembly out.
inline constexpr const char* kHashWorkerPolicy = "default-src 'none'; script-src 'wasm-unsafe-eval'";

// The page's own files by name (its markup "index.html", style sheet and modules), and the
// content type each is served with; an empty view when there is no such file.
std::string_view pageFile(std::string_view name);
std::string_view pageFileType(std::string_view name);
// Every name pageFile knows.
std::vector<std::string_view> pageFileNames();

// The fonts that may be served, by bare file name, with their content types.
const std::map<std::string, std::string, std::less<>>& fontTypes();
// An embedded font's bytes; empty when there is no such file.
std::string_view embeddedFont(std::string_view name);

void handleIndex(http::Request& req, http::Response& resp);
// "/page/" followed by the name of one of the page's files (GET and HEAD).
void handlePageFile(http::Request& req, http::Response& resp);
void handleManifest(http::Request& req, http::Response& resp);
void handleIcon(http::Request& req, http::Response& resp);
void handleFont(http::Request& req, http::Response& resp);
// "/awake.webm" and "/awake.mp4": the muted looping video that keeps a phone's screen on while
// a plain-http page sends (the page's policy allows media from its own origin only).
void handleAwakeVideo(http::Request& req, http::Response& resp);
// "/hash-worker.js": the worker the page hashes its uploads in (GET and HEAD).
void handleHashWorker(http::Request& req, http::Response& resp);

}  // namespace vq
