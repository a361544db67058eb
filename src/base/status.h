#pragma once
// The outcome of an operation that can fail for reasons outside the program (a full disk, a
// refused permission): either success or the reason, in the program's own words
// ("write /x/config.json.5f3a9c01.tmp: no space left on device"). It must be looked at.
#include <cstdlib>
#include <optional>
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

// The value of an operation that can fail for an outside reason, or the reason it failed
// (StatusOr<Folder>: the opened folder, or "permission denied"). The one shape beside Status for
// an operation that gives something back: no result struct with an error field, no optional
// with the reason left in errno. value() on a failure is a mistake of the caller, and stops the
// program rather than hand on a value that is not there.
template <class T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}
  // A failure; a Status that says success would be a value missing without a reason, and is
  // read as a failure with the reason "failed".
  StatusOr(Status failed) : status_(failed.ok() ? Status::failure("") : std::move(failed)) {}

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  // Why it failed; empty on success.
  const std::string& error() const { return status_.error(); }

  T& value() & {
    mustHold();
    return *value_;
  }
  const T& value() const& {
    mustHold();
    return *value_;
  }
  T&& value() && {
    mustHold();
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  void mustHold() const {
    if (!ok()) std::abort();
  }

  std::optional<T> value_;
  Status status_;
};

}  // namespace vq
