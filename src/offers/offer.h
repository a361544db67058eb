#pragma once
// Files named on the command line, offered for download to every browser that opens the page.
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vq {

struct offer {
  std::string Path;  // absolute path of the file
  std::string Name;  // last element of Path: shown to users and used as the download name
  std::int64_t Size = 0;  // size in bytes at start-up
};

// The offer list: filled once at start-up, afterwards only emptied as a whole.
class OfferList {
 public:
  explicit OfferList(std::vector<offer> offers) : offerList(std::move(offers)) {}
  std::vector<offer> all() const {
    std::shared_lock lock(offerLock);
    return offerList;
  }
  void clear() {
    std::unique_lock lock(offerLock);
    offerList.clear();
  }

 private:
  mutable std::shared_mutex offerLock;
  std::vector<offer> offerList;
};

}  // namespace vq
