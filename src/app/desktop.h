#pragma once
// The two desktop routes the page on this PC uses: opening the receive folder in the file
// manager, and reading or switching whether the program starts when the user logs on.
#include "http/message.h"
#include "platform/platform.h"

namespace vq {

class App;

// How this program starts when the user logs on: by its name, and without opening a browser
// window each time ("-no-open"); the page is a bookmark away.
const platform::AutostartEntry& autostartEntry();

void handleOpenFolder(App& app, http::Request& req, http::Response& resp);
void handleAutostart(App& app, http::Request& req, http::Response& resp);

}  // namespace vq
