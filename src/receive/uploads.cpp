#include "receive/uploads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include "app/app.h"
#include "platform/platform.h"
#include "receive/partial_file.h"
#include "receive/paths.h"
#include "util/fspath.h"
#include "util/hex.h"

namespace vq {

std::shared_ptr<upload> UploadTable::getUpload(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = uploadTable.find(id);
  return it == uploadTable.end() ? nullptr : it->second;
}

std::vector<std::string> UploadTable::ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(uploadTable.size());
  for (const auto& [id, _] : uploadTable) out.push_back(id);
  return out;
}

UploadTable::Found UploadTable::findOrCreate(const std::string& id) {
  Found f;
  {
    std::lock_guard lock(mu_);
    auto it = uploadTable.find(id);
    if (it == uploadTable.end()) {
      f.record = std::make_shared<upload>();
      // Nobody else can know this record yet, so taking its mu here cannot wait.
      f.lock = std::unique_lock(f.record->mu);
      f.created = true;
      uploadTable.emplace(id, f.record);
    } else {
      f.record = it->second;
    }
  }
  if (!f.created) f.lock = std::unique_lock(f.record->mu);
  return f;
}

std::string uploadID(const std::string& senderKey, const std::string& relPath, std::int64_t size) {
  auto digest = platform::sha256(senderKey + "|" + relPath + "|" + std::to_string(size));
  return hexLower(digest.data(), 8);
}

std::optional<std::string> preparePartial(App& app, upload& u, const std::string& id) {
  auto joined = safeJoin(app.settings.getReceiveDir(), u.relPath);
  if (!joined.ok()) return joined.error;
  if (auto err = fspath::mkdirAll(fspath::dir(joined.path))) return err;
  std::string part = partialPath(joined.path, id);
  struct stat st{};
  if (::lstat(part.c_str(), &st) != 0) {
    FileHandle f = openRegularForWrite(part, true, true, 0666);
    if (!f) return "could not create " + part + ": " + platform::errorText(errno);
    if (!f.close()) return "could not close " + part + ": " + platform::errorText(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return part + " is not a regular file";
  // A partial file larger than the upload is not this upload's: start it over.
  if (st.st_size > u.size) {
    FileHandle f = openRegularForWrite(part, false, true, 0644);
    if (!f) return "could not truncate " + part + ": " + platform::errorText(errno);
  }
  return std::nullopt;
}

std::int64_t receivedBytes(App& app, const std::string& relPath, std::int64_t size, const std::string& id) {
  auto joined = safeJoin(app.settings.getReceiveDir(), relPath);
  if (!joined.ok()) return 0;
  auto have = regularFileSize(partialPath(joined.path, id));
  return have ? std::min(*have, size) : 0;
}

std::int64_t receivedBytes(App& app, const upload& u, const std::string& id) {
  return receivedBytes(app, u.relPath, u.size, id);
}

void removePartial(App& app, const upload& u, const std::string& id) {
  auto joined = safeJoin(app.settings.getReceiveDir(), u.relPath);
  if (joined.ok()) ::unlink(partialPath(joined.path, id).c_str());
}

}  // namespace vq
