// The parts of the folder walk that are the same on every system.
#include "platform/beneath.h"

namespace vq::platform {

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Handle::~Handle() { close(); }

bool splitBelowNames(std::string_view rel, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view piece = rel.substr(i, j - i);
    i = j + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return false;
    out.emplace_back(piece);
  }
  return true;
}

void MadeFolders::take(MadeFolders&& other) {
  for (auto& m : other.made_) made_.push_back(std::move(m));
  other.made_.clear();
}

void MadeFolders::remove() {
  // Each record is let go as soon as its folder is handled: on Windows a record holds its
  // parent open, and a folder held open cannot be removed by the record before it.
  while (!made_.empty()) {
    bool removed = made_.back().first.removeFolder(made_.back().second);
    made_.pop_back();
    if (!removed) break;
  }
  made_.clear();
}

}  // namespace vq::platform
