#pragma once
// The outcome of an operation that can fail for reasons outside the program (a full disk, a
// refused permission): either success or the reason, in the program's own words
// ("write /x/config.json.5f3a9c01.tmp: no space left on device"). It must be looked at.
#include <string>
#include <utility>

namespace vq {

class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string why) {
    Status s;
    s.error_ = why.empty() ? std::string("failed") : std::move(why);
    return s;
  }

  bool ok() const { return error_.empty(); }
  // Why it failed; empty on success.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

}  // namespace vq
