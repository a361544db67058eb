#pragma once
// The two desktop routes the page on this PC uses: opening the receive folder in the file
// manager, and reading or switching whether the program starts when the user logs on.
#include "http/message.h"

namespace vq {

class App;

void handleOpenFolder(App& app, http::Request& req, http::Response& resp);
void handleAutostart(App& app, http::Request& req, http::Response& resp);

}  // namespace vq
