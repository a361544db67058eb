/*
 * Lexical path functions plus a few POSIX file operations. clean() is the base of the first group:
 * join, dir, abs and rel pass their input through it, so their results share one normal form, and
 * none of them looks at the disk except that abs() asks for the working folder. In the second
 * group failures come back as values, and writeFileAtomically() relies on dir() and syncFolder()
 * to make its rename last.
 */
#include "util/fspath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/beneath.h"
#include "platform/platform.h"

namespace vq::fspath {

// Splits at each "/" and keeps a stack of elements, with ".." popping the last one. "/a/../../b"
// pushes a, pops it, drops the second ".." at the root and gives "/b"; the unrooted "a/../../b"
// keeps that ".." and gives "../b".
std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // A ".." already on the stack must not be popped, or "../.." would collapse to ".".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// The second path never replaces the first, even when it begins with "/": "/a" and "/b" give
// "/a/b".
std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return clean(s);
}

std::string dir(std::string_view p) {
  auto slash = p.rfind('/');
  // The slash stays in the folder part, so "/a" yields "/" rather than an empty string, which
  // clean() would turn into ".".
  std::string_view d = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1);
  return clean(d);
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  return std::string(p);
}

bool isAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::optional<std::string> abs(std::string_view p) {
  if (isAbs(p)) return clean(p);
  auto wd = platform::workingDir();
  if (!wd) return std::nullopt;
  return join(*wd, p);
}

// Both paths are cleaned first, so the comparisons work on whole elements. From "/a/b" to "/a/c/d"
// one element is common, one ".." leaves b, and the result is "../c/d".
std::optional<std::string> rel(std::string_view basePath, std::string_view target) {
  std::string b = clean(basePath), t = clean(target);
  if (isAbs(b) != isAbs(t)) return std::nullopt;
  if (b == t) return std::string(".");
  // The root already ends in a slash, so the prefix test below would not match it.
  if (b == "/") return t.substr(1);
  // The slash check keeps "/ab" from counting as lying below "/a".
  if (t.compare(0, b.size(), b) == 0 && t.size() > b.size() && t[b.size()] == '/') return t.substr(b.size() + 1);
  // Walk up from base to the common ancestor.
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    std::size_t i = 0;
    while (i < s.size()) {
      auto j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) v.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return v;
  };
  auto bv = split(b), tv = split(t);
  std::size_t common = 0;
  while (common < bv.size() && common < tv.size() && bv[common] == tv[common]) ++common;
  std::string out;
  for (std::size_t k = common; k < bv.size(); ++k) out += out.empty() ? ".." : "/..";
  for (std::size_t k = common; k < tv.size(); ++k) {
    if (!out.empty()) out += '/';
    out += tv[k];
  }
  return out.empty() ? std::string(".") : out;
}

// Returns nullopt on success and the error text on failure. The recursion ends at the first
// ancestor that exists, and the folders are then made from the top down.
std::optional<std::string> mkdirAll(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return "mkdir " + path + ": " + platform::errorText(ENOTDIR);
  }
  // Create the parent first.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  // A slash at position 0 means the parent is the root, and no slash means the working folder;
  // neither needs creating.
  if (slash != std::string::npos && slash > 0) {
    std::string parent = trimmed.substr(0, slash);
    if (auto err = mkdirAll(parent)) return err;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    // Saved because lstat may overwrite errno. A folder that someone else created since the first
    // stat counts as success.
    int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return "mkdir " + path + ": " + platform::errorText(err);
  }
  return std::nullopt;
}

Status writeFileAtomically(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  // Takes the error number as an argument because unlink, and the close calls before it, can
  // change errno.
  auto failed = [&](const std::string& what, int err) {
    ::unlink(tmp.c_str());
    return Status::failure(what + ": " + platform::errorText(err));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed("open " + tmp, errno);
  if (!platform::writeAll(fd, data.data(), data.size())) {
    int err = errno;
    ::close(fd);
    return failed("write " + tmp, err);
  }
  // Flushed before the rename: otherwise a power cut can leave the new name on an empty file.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failed("sync " + tmp, err);
  }
  if (::close(fd) != 0) return failed("close " + tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed("rename " + tmp + " " + path, errno);
  // Its outcome is not reported: the new content is already in place under its name by now.
  syncFolder(dir(path));
  return Status::success();
}

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    // A read may return fewer bytes than asked, so only 0 means the end of the file; an
    // interrupted read is tried again.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0) {
      ::close(fd);
      return std::nullopt;
    } else {
      break;
    }
  }
  ::close(fd);
  return out;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vq::fspath
