#pragma once
// An App with its own temporary settings and receive folders, served on an ephemeral
// loopback port by a real server, plus a way to call the front without sockets.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "http/server.h"
#include "platform/fspath.h"
#include "services/console.h"
#include "support/temp_dir.h"

namespace vq::test {

struct TestAppOptions {
  std::string name = "TEST-PC";
  bool autoAccept = false;
  std::vector<Offer> offers;
  http::ServerConfig server;
  bool serve = true;       // start a real server
  std::string configPath;  // the settings file; empty: config/Velquora/config.json in the temp folder
  std::string receiveDir;  // empty: "received" in the temp folder
  // Reads the history and receipts beside the settings file, as start-up does: a second App
  // on the folders of a first one is that program started again.
  bool load = false;
  // Encrypted connections, as start-up sets them up with a certificate (none: plain HTTP only).
  std::shared_ptr<const platform::TlsServerContext> tls;
  std::string tlsFingerprint;
};

// An App without a server of its own, for tests that call the front directly.
inline TestAppOptions offline(std::string name = "TEST-PC", bool autoAccept = false) {
  TestAppOptions o;
  o.name = std::move(name);
  o.autoAccept = autoAccept;
  o.serve = false;
  return o;
}

// The program's folders in keep (settings in keep/config, files received in keep/recv), both
// made, and read at start as start-up reads them: a TestApp made again on these options is the
// program started again on what the last one left. False when a folder could not be made.
inline bool keptIn(TestAppOptions& o, const TempDir& keep) {
  // In the system's own syntax, as start-up hands the folders over.
  o.configPath = fspath::join(keep.path(), "config/config.json");
  o.receiveDir = fspath::join(keep.path(), "recv");
  o.load = true;
  return fspath::mkdirAll(o.receiveDir).ok() && fspath::mkdirAll(fspath::dir(o.configPath)).ok();
}

class TestApp {
 public:
  explicit TestApp(TestAppOptions opts = {});
  ~TestApp();

  App& app() { return *app_; }
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  // Clean in the system's own syntax, as the program's start-up makes the folder it is given.
  std::string receiveDir() const;
  const std::string& configPath() const { return configPath_; }
  // Console lines printed so far.
  std::vector<std::string> lines();

 private:
  TempDir dir_;
  std::string configPath_;
  std::string receiveDir_;
  std::mutex linesMu_;
  std::vector<std::string> lines_;
  Console console_;
  std::unique_ptr<App> app_;
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
};

// A request body held in memory.
class StringBody : public http::BodyReader {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  std::size_t read(char* buf, std::size_t n) override;
  std::optional<std::uint64_t> remaining() const override { return data_.size() - at_; }
  void setIdleLimit(std::chrono::milliseconds) override {}

 private:
  std::string data_;
  std::size_t at_ = 0;
};

struct CallResult {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// Sends one request through the whole front (headers, CORS, router, guard) without sockets.
// encrypted: as the request came over TLS.
CallResult callFront(App& app, const std::string& method, const std::string& target, const std::string& body = "",
                     const std::string& peer = "127.0.0.1:50000",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}, bool encrypted = false);
// The same through any handler, as a feature's own routes in a router of their own.
CallResult callHandler(const http::Handler& handler, const std::string& method, const std::string& target,
                       const std::string& body = "", const std::string& peer = "127.0.0.1:50000",
                       const std::vector<std::pair<std::string, std::string>>& headers = {}, bool encrypted = false);

}  // namespace vq::test
