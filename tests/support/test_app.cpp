/*
 * Sets up an App on temporary folders and gives tests two ways in: a real server on a loopback
 * port, or a direct handler call with a request built in memory. The constructor prepares the
 * folder, the App, any saved state and then the server, in that order, so requests meet a finished
 * App. Console output is gathered in lines_ under linesMu_.
 */
#include "support/test_app.h"

#include <cstring>

#include "app/routes.h"
#include "http/url.h"
#include "platform/fspath.h"

namespace vq::test {

// The console callback uses linesMu_ and lines_ through this, so both must stay declared before
// console_: they are then built first and destroyed last.
TestApp::TestApp(TestAppOptions opts)
    : configPath_(opts.configPath.empty() ? dir_.path() + "/config/Velquora/config.json" : opts.configPath),
      receiveDir_(opts.receiveDir.empty() ? fspath::join(dir_.path(), "received") : opts.receiveDir),
      console_([this](std::string_view l) {
        std::lock_guard lock(linesMu_);
        std::string s(l);
        // Drops one line end, so "ready\n" is kept as "ready" and tests compare plain text.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines_.push_back(s);
      }) {
  (void)fspath::mkdirAll(receiveDir());
  AppInit init;
  init.selfID = "0123456789abcdef";
  init.configPath = configPath();
  init.deviceName = opts.name;
  init.autoAcceptOn = opts.autoAccept;
  init.receiveDir = receiveDir();
  init.offers = std::move(opts.offers);
  app_ = std::make_unique<App>(std::move(init), console_);
  if (opts.load) app_->loadSaved();
  if (opts.serve) {
    // Port 0 lets the system pick a free port, so tests running side by side do not clash; the
    // listener then tells which it was.
    auto listener = http::listenTCP(0);
    if (!listener) throw std::runtime_error("cannot listen");
    port_ = listener->port();
    // Set before the server starts, so no request can see the App without its port.
    app_->serverPort = port_;
    server_ = std::make_unique<http::Server>(buildFront(*app_), opts.server);
    server_->start(std::move(*listener));
  }
}

TestApp::~TestApp() {
  // The server's handlers refer to the App, so serving stops before the members are destroyed. An
  // offline TestApp has no server.
  if (server_) server_->stop();
}

std::string TestApp::receiveDir() const { return receiveDir_; }

std::vector<std::string> TestApp::lines() {
  std::lock_guard lock(linesMu_);
  return lines_;
}

// Gives 0 once the data is used up: "hello" read with n = 3 gives 3, 2, then 0.
std::size_t StringBody::read(char* buf, std::size_t n) {
  std::size_t k = std::min(n, data_.size() - at_);
  std::memcpy(buf, data_.data() + at_, k);
  at_ += k;
  return k;
}

CallResult callFront(App& app, const std::string& method, const std::string& target, const std::string& body,
                     const std::string& peer, const std::vector<std::pair<std::string, std::string>>& headers) {
  return callHandler(buildFront(app), method, target, body, peer, headers);
}

CallResult callHandler(const http::Handler& handler, const std::string& method, const std::string& target,
                       const std::string& body, const std::string& peer,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  http::Request req;
  req.method = method;
  req.target = target;
  auto q = target.find('?');
  // For "/files?x=1" the path is "/files" and the raw query "x=1". Without a question mark q is
  // npos, and substr takes the whole target.
  req.path = http::decodePath(target.substr(0, q)).value_or(target);
  if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
  req.peer = peer;
  for (const auto& [k, v] : headers) req.headers.add(k, v);
  StringBody b(body);
  // The request holds just a pointer, so b has to live until the handler returns.
  req.body = &b;
  http::Response resp;
  handler(req, resp);
  CallResult r;
  r.status = resp.status;
  r.headers = resp.headers;
  for (const auto& part : resp.body) r.body += part.data;
  return r;
}

}  // namespace vq::test
