#pragma once
// This PC's name, the auto-accept flag and the receive folder, guarded by settingsLock,
// kept in the settings file and changed through "/api/settings".
#include <shared_mutex>
#include <string>

#include "base/json.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "http/message.h"

namespace vq {

// The unit that is loaded, saved and exchanged with the page.
struct Settings {
  std::string Name;
  bool AutoAccept = false;
  std::string ReceiveDir;
  // Encrypted connections (https), saved as "https" in the settings file only when on, so a file
  // of a PC that never switched them on stays as it always was. Not part of the settings
  // route's record: it takes effect at the next start.
  bool Https = false;
};

json::Value toJson(const Settings& s);
// The settings file: five lines (six with "https"), two-space indent, no line feed at the end.
std::string settingsFileText(const Settings& s);

// The file in the settings folder that a running copy holds locked, so that a second copy on the
// same folder knows it is not alone.
inline constexpr const char* kSettingsLockName = "velquora.lock";

// Default settings file: <config folder>/Velquora/config.json, else beside the executable.
std::string defaultConfigPath();
// The folder unchanged when not empty; else ~/Downloads when it is a folder, else
// "Velquora-Received" beside the executable.
std::string pickReceiveDir(const std::string& dir);
// The saved settings; empty when the file is missing, unreadable or does not parse.
Settings loadSettings(const std::string& configPath);

// Encrypted connections as this run has them, fixed at start-up.
struct HttpsState {
  bool saved = false;       // the settings file's "https", written back with every change
  std::string fingerprint;  // of the certificate served; empty when this run serves plain HTTP only
};

class SettingsStore {
 public:
  SettingsStore(std::string configPath, std::string deviceName, bool autoAcceptOn, std::string receiveDir,
                HttpsState https = {});

  // Whether this run serves https (and sends its page's visitors there).
  bool httpsOn() const { return !https_.fingerprint.empty(); }
  // The SHA-256 fingerprint of the certificate served, as browsers show it; empty when plain.
  const std::string& tlsFingerprint() const { return https_.fingerprint; }

  std::string getReceiveDir() const;
  std::string getDeviceName() const;
  bool getAutoAccept() const;
  Settings snapshot() const;

  // A validated change from the settings route. The new values are written to the settings file
  // first and take effect only once they are saved, so a change the next start would not see
  // is never shown as made: when the save fails nothing changes and the reason is given.
  struct Applied {
    Status saved;
    Settings now;  // the values in effect afterwards
  };
  Applied apply(const std::string& name, bool autoAccept, const std::string* receiveDir);

  const std::string& configPath() const { return configPath_; }

 private:
  // Writes s to the settings file; the caller holds the write side of settingsLock.
  Status saveSettingsLocked(const Settings& s) const REQUIRES(settingsLock);
  Settings snapshotLocked() const REQUIRES_SHARED(settingsLock);

  const std::string configPath_;
  const HttpsState https_;
  mutable SharedMutex settingsLock;
  std::string deviceName GUARDED_BY(settingsLock);
  bool autoAcceptOn GUARDED_BY(settingsLock);
  std::string receiveDir GUARDED_BY(settingsLock);
};

// "/api/settings": GET shows the settings, POST changes them.
void handleSettings(SettingsStore& live, http::Request& req, http::Response& resp);

}  // namespace vq
