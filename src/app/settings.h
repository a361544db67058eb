#pragma once
// This PC's name, the auto-accept flag and the receive folder, guarded by settingsLock,
// kept in the settings file and changed through "/api/settings".
#include <shared_mutex>
#include <string>

#include "http/json.h"
#include "http/message.h"

namespace vq {

class App;

// The unit that is loaded, saved and exchanged with the page.
struct settings {
  std::string Name;
  bool AutoAccept = false;
  std::string ReceiveDir;
};

json::Value toJson(const settings& s);
// The settings file: five lines, two-space indent, no line feed at the end.
std::string settingsFileText(const settings& s);

// Default settings file: <config folder>/Velquora/config.json, else beside the executable.
std::string defaultConfigPath();
// The folder unchanged when not empty; else ~/Downloads when it is a folder, else
// "Velquora-Received" beside the executable.
std::string pickReceiveDir(const std::string& dir);
// The saved settings; empty when the file is missing, unreadable or does not parse.
settings loadSettings(const std::string& configPath);

class Settings {
 public:
  Settings(std::string configPath, std::string deviceName, bool autoAcceptOn, std::string receiveDir);

  std::string getReceiveDir() const;
  std::string getDeviceName() const;
  bool getAutoAccept() const;
  settings snapshot() const;

  // Validated change from the settings route; writes the file before the lock is released
  // and gives the values then in effect.
  settings apply(const std::string& name, bool autoAccept, const std::string* receiveDir);

  const std::string& configPath() const { return configPath_; }

 private:
  // The caller holds the write side of settingsLock.
  void saveSettingsLocked() const;
  settings snapshotLocked() const;

  const std::string configPath_;
  mutable std::shared_mutex settingsLock;
  std::string deviceName;
  bool autoAcceptOn;
  std::string receiveDir;
};

void handleSettings(App& app, http::Request& req, http::Response& resp);

}  // namespace vq
