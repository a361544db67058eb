#pragma once
// Files named on the command line, offered for download to every browser that opens the page.
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/thread_annotations.h"

namespace vq {

struct Offer {
  std::string Path;       // absolute path of the file
  std::string Name;       // last element of Path: shown to users and used as the download name
  std::int64_t Size = 0;  // size in bytes at start-up
};

// The offer list: filled once at start-up, afterwards only emptied as a whole.
class OfferList {
 public:
  explicit OfferList(std::vector<Offer> offers) : offerList(std::move(offers)) {}
  std::vector<Offer> all() const {
    ReaderLock lock(offerLock);
    return offerList;
  }
  // A copy of the offer at index, taken under the lock so that a download holds no lock.
  std::optional<Offer> at(std::int64_t index) const {
    ReaderLock lock(offerLock);
    if (index < 0 || static_cast<std::uint64_t>(index) >= offerList.size()) return std::nullopt;
    return offerList[static_cast<std::size_t>(index)];
  }
  void clear() {
    WriterLock lock(offerLock);
    offerList.clear();
  }

 private:
  mutable SharedMutex offerLock;
  std::vector<Offer> offerList GUARDED_BY(offerLock);
};

}  // namespace vq
