#include "receive/uploads.h"

#include <cerrno>

#include <algorithm>

#include "base/hex.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "receive/feature.h"
#include "receive/paths.h"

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

UploadTable::Found UploadTable::findOrCreate(const std::string& id, bool withWriteLock) {
  Found f;
  {
    std::lock_guard lock(mu_);
    auto it = uploadTable.find(id);
    if (it == uploadTable.end()) {
      f.record = std::make_shared<upload>();
      // Nobody else can know this record yet, so taking its locks here cannot wait.
      if (withWriteLock) f.writeLock = std::unique_lock(f.record->writeMu);
      f.lock = std::unique_lock(f.record->mu);
      f.created = true;
      uploadTable.emplace(id, f.record);
    } else {
      f.record = it->second;
    }
  }
  if (!f.created) {
    // Order: writeMu, then mu.
    if (withWriteLock) f.writeLock = std::unique_lock(f.record->writeMu);
    f.lock = std::unique_lock(f.record->mu);
  }
  return f;
}

std::string uploadID(const std::string& senderKey, const std::string& relPath, std::int64_t size) {
  auto digest = platform::sha256(senderKey + "|" + relPath + "|" + std::to_string(size));
  return hexLower(digest.data(), 8);
}

std::optional<UploadPlace> openPlace(ReceiveContext& app, const std::string& relPath, const std::string& id,
                                     platform::MadeFolders* made) {
  return openPlaceIn(app.settings.getReceiveDir(), relPath, id, made);
}

std::optional<UploadPlace> openPlaceIn(const std::string& dir, const std::string& relPath, const std::string& id,
                                       platform::MadeFolders* made) {
  if (!safeJoin(dir, relPath).ok()) return std::nullopt;
  // A receive path is "/"-separated on every system; only the receive folder is native.
  auto opened = platform::openBelow(dir, fspath::dir(relPath, fspath::PathStyle::Slash), made);
  if (!opened.folder) {
    errno = opened.error;
    return std::nullopt;
  }
  UploadPlace place;
  place.folder = std::move(opened.folder);
  place.finalName = fspath::base(relPath, fspath::PathStyle::Slash);
  place.partName = partialName(place.finalName, id);
  return place;
}

Status preparePartial(ReceiveContext& app, upload& u, const std::string& id, platform::MadeFolders* made) {
  platform::MadeFolders madeHere;
  std::optional<UploadPlace> place;
  auto fail = [&](std::string why) {
    // The folder is let go first: Windows cannot remove a folder that is held open.
    place.reset();
    madeHere.remove();
    return Status::failure(std::move(why));
  };
  place = openPlace(app, u.relPath, id, &madeHere);
  if (!place) return fail("could not open the folder of " + u.relPath + ": " + platform::errorText(errno));
  const std::string& part = place->partName;
  if (place->folder.isFree(part)) {
    auto f = place->folder.openForWrite(part, true, true, 0666);
    if (!f) return fail("could not create " + part + ": " + platform::errorText(errno));
    if (!f.close()) {
      int err = errno;
      place->folder.remove(part);
      return fail("could not close " + part + ": " + platform::errorText(err));
    }
  } else {
    auto have = place->folder.regularSize(part);
    if (!have) return fail(part + " is not a regular file");
    // A partial file larger than the upload is not this upload's: start it over.
    if (*have > u.size) {
      ++u.partGen;
      if (!place->folder.openForWrite(part, false, true, 0644)) {
        return fail("could not truncate " + part + ": " + platform::errorText(errno));
      }
    }
  }
  if (made) made->take(std::move(madeHere));
  return Status::success();
}

std::int64_t receivedBytes(ReceiveContext& app, const std::string& relPath, std::int64_t size, const std::string& id) {
  auto place = openPlace(app, relPath, id);
  if (!place) return 0;
  auto have = place->folder.regularSize(place->partName);
  return have ? std::min(*have, size) : 0;
}

std::int64_t receivedBytes(ReceiveContext& app, const upload& u, const std::string& id) {
  return receivedBytes(app, u.relPath, u.size, id);
}

void removePartial(ReceiveContext& app, upload& u, const std::string& id) {
  ++u.partGen;
  if (auto place = openPlace(app, u.relPath, id)) place->folder.remove(place->partName);
}

bool hashPartialTo(upload& u, const HashTarget& target, char* buf, std::size_t n) {
  RunningHash& h = u.hash;
  bool same = h.at >= 0 && h.partGen == target.partGen && h.receiveDir == target.receiveDir;
  if (same && h.at == target.upTo) return true;
  // Bytes before the state's position are only ever changed by emptying the file (a new
  // partGen) or by a chunk cut back to its start (which puts the state back), so a state
  // behind the target goes on from where it stands.
  std::int64_t from = same && h.at < target.upTo ? h.at : 0;
  if (from == 0) h.state.reset();
  h.at = -1;
  h.partGen = target.partGen;
  h.receiveDir = target.receiveDir;
  if (target.upTo > from) {
    auto file = target.place.folder.openForRead(target.place.partName);
    if (!file) return false;
    std::int64_t at = from;
    while (at < target.upTo) {
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), target.upTo - at));
      auto got = file.readAt(buf, want, at);
      if (!got || *got == 0) return false;  // unreadable, or shorter than the caller saw it
      h.state.update(buf, *got);
      at += static_cast<std::int64_t>(*got);
    }
  }
  h.at = target.upTo;
  return true;
}

}  // namespace vq
