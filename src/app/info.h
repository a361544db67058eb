#pragma once
#include "http/message.h"

namespace vq {
class App;
// "/api/info": what a browser is talking to.
void handleInfo(App& app, http::Request& req, http::Response& resp);
// "/qr.svg": the QR code of this PC's first LAN address ("http://" address ":" port, "https://"
// with encrypted connections on), the one a phone should open; 404 when this PC has no LAN address.
void handleAddressQR(App& app, http::Request& req, http::Response& resp);
}  // namespace vq
