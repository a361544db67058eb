/*
 * Loads the settings file, keeps the live values under one reader-writer lock, and answers the
 * settings route. A POST is decoded into a scratch record, checked, then handed to the store,
 * which writes the file first and changes memory only if that worked. The file text is the route's
 * record plus an optional "https", so the two share one field list and one JSON builder. The https
 * state is fixed at construction and merely carried along into each save.
 */
#include "services/settings.h"

#include <mutex>

#include "base/unicode.h"
#include "http/front.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vq {

namespace {
constexpr std::size_t kMaxNameChars = 60;

// The fields point into s, so s must outlive the returned array; decoding through them writes
// straight into it.
std::array<json::Field, 3> settingsFields(Settings& s) {
  return {json::Field{"name", &s.Name}, json::Field{"autoAccept", &s.AutoAccept},
          json::Field{"receiveDir", &s.ReceiveDir}};
}
}  // namespace

json::Value toJson(const Settings& s) {
  json::Value v = json::Value::object();
  v["name"] = s.Name;
  v["autoAccept"] = s.AutoAccept;
  v["receiveDir"] = s.ReceiveDir;
  return v;
}

// Only a true Https is written, as a fourth key after the three the route shows.
std::string settingsFileText(const Settings& s) {
  json::Value v = toJson(s);
  if (s.Https) v["https"] = true;
  return json::dumpIndented(v);
}

// With neither a config folder nor an executable path known, the bare file name is relative to the
// working folder.
std::string defaultConfigPath() {
  if (auto dir = platform::userConfigDir(); dir && !dir->empty()) {
    return fspath::join(fspath::join(*dir, "Velquora"), "config.json");
  }
  if (auto exe = platform::executablePath()) return fspath::join(fspath::dir(*exe), "velquora-config.json");
  return "velquora-config.json";
}

// When Downloads is known but missing, the choice hangs on programFolderHoldsData: false gives
// Downloads, true goes on to the folder beside the executable.
std::string pickReceiveDir(const std::string& dir) {
  if (!dir.empty()) return dir;
  auto downloads = platform::downloadsDir();
  if (downloads && fspath::isDirectory(*downloads)) return *downloads;
  // An installed program's folder belongs to the system: the user's Downloads is made instead
  // (start-up creates the receive folder with its parents).
  if (downloads && !platform::programFolderHoldsData()) return *downloads;
  if (auto exe = platform::executablePath()) return fspath::join(fspath::dir(*exe), "Velquora-Received");
  return "Velquora-Received";
}

Settings loadSettings(const std::string& configPath) {
  Settings s;
  auto text = fspath::readFile(configPath);
  if (!text) return s;
  auto v = json::parseFirst(*text);
  if (!v) return s;
  // Decode into a scratch record so a damaged file leaves no half-read values.
  Settings read;
  auto fields = settingsFields(read);
  // Kept out of settingsFields because the route decodes with that list too: a POST must not be
  // able to switch https.
  const json::Field https{"https", &read.Https};
  if (json::decodeRecord(*v, fields) && json::decodeRecord(*v, std::span(&https, 1))) s = read;
  return s;
}

SettingsStore::SettingsStore(std::string configPath, std::string name, bool autoAccept, std::string dir,
                             HttpsState https)
    : configPath_(std::move(configPath)),
      https_(std::move(https)),
      deviceName(std::move(name)),
      autoAcceptOn(autoAccept),
      receiveDir(std::move(dir)) {}

std::string SettingsStore::getReceiveDir() const {
  ReaderLock lock(settingsLock);
  return receiveDir;
}

std::string SettingsStore::getDeviceName() const {
  ReaderLock lock(settingsLock);
  return deviceName;
}

bool SettingsStore::getAutoAccept() const {
  ReaderLock lock(settingsLock);
  return autoAcceptOn;
}

Settings SettingsStore::snapshot() const {
  ReaderLock lock(settingsLock);
  return snapshotLocked();
}

// Needs settingsLock held already. apply calls this rather than snapshot(), which would lock a
// second time on the same thread.
Settings SettingsStore::snapshotLocked() const { return Settings{deviceName, autoAcceptOn, receiveDir, https_.saved}; }

Status SettingsStore::saveSettingsLocked(const Settings& s) const {
  if (Status made = fspath::mkdirAll(fspath::dir(configPath_)); !made.ok()) return made;
  return fspath::writeFileAtomically(configPath_, settingsFileText(s));
}

// The write lock spans the save, so two changes cannot leave the file with one and memory with the
// other; readers wait for the disk meanwhile. A null dir keeps the current folder.
SettingsStore::Applied SettingsStore::apply(const std::string& name, bool autoAccept, const std::string* dir) {
  WriterLock lock(settingsLock);
  Settings next{name, autoAccept, dir ? *dir : receiveDir, https_.saved};
  Applied out{saveSettingsLocked(next), {}};
  if (out.saved.ok()) {
    deviceName = next.Name;
    autoAcceptOn = next.AutoAccept;
    receiveDir = next.ReceiveDir;
  }
  out.now = snapshotLocked();
  return out;
}

void handleSettings(SettingsStore& live, http::Request& req, http::Response& resp) {
  if (req.method == "GET") {
    http::writeJSON(resp, toJson(live.snapshot()));
    return;
  }
  if (req.method != "POST") {
    http::fail(resp, 405, "GET or POST");
    return;
  }
  Settings in;
  auto fields = settingsFields(in);
  if (!http::decodeJSON(resp, req, fields)) return;
  std::string name(unicode::trimSpace(in.Name));
  // Counted after trimming: three spaces are refused as empty, 60 characters pass, 61 do not.
  if (name.empty() || unicode::countChars(name) > kMaxNameChars) {
    http::fail(resp, 400, "bad device name");
    return;
  }
  // Stays empty when the request's folder is blank, which reaches apply as null.
  std::optional<std::string> folder;
  std::string wanted(unicode::trimSpace(in.ReceiveDir));
  if (!wanted.empty()) {
    folder = fspath::abs(wanted);
    if (!folder) {
      http::fail(resp, 400, "bad receive folder");
      return;
    }
    if (!fspath::mkdirAll(*folder).ok()) {
      http::fail(resp, 400, "could not create receive folder");
      return;
    }
  }
  auto applied = live.apply(name, in.AutoAccept, folder ? &*folder : nullptr);
  if (!applied.saved.ok()) {
    http::fail(resp, 500, "could not save settings: " + applied.saved.error());
    return;
  }
  // Answers with the values taken under the lock of this change, so another POST cannot slip in
  // between.
  http::writeJSON(resp, toJson(applied.now));
}

}  // namespace vq
