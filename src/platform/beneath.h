#pragma once
// Files and folders below one base folder, reached without following a link anywhere below
// it. The base folder itself may be a link the user chose (~/Downloads pointing to another
// disk); everything under it is reached name by name from an open folder, so a link planted
// inside (by another program, or by a sender who made a folder that a local user then
// replaced) can neither lead a write outside nor be written through.
//
// A folder is held open while names in it are used: once opened, a later swap of one of its
// parents for a link changes nothing about where its files go.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vq::platform {

// An open file, closed at the end of its scope. On every system it is a C runtime descriptor
// (on Windows made from the system's handle with _open_osfhandle, in binary mode), so the body
// reader and the copy loop write to it the same way everywhere.
class Handle {
 public:
  explicit Handle(int fd = -1) : fd_(fd) {}
  Handle(Handle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports whether closing succeeded.
  bool close();
  // Flushes the file's bytes to the disk.
  bool sync() const;
  // Starts writing this region to the disk without waiting for it, so that a later sync()
  // finds little left to do. Best effort: where the system cannot, nothing happens.
  void startWriteback(std::int64_t offset, std::int64_t length) const;
  // Waits until this region's written bytes have gone to the disk (starting what has not
  // started), so that a writer can bound what it has in flight. Not a flush: the disk's own
  // cache and the file's size and places are sync()'s. Best effort, like startWriteback; where
  // the system writes back on its own (Windows' lazy writer), nothing happens.
  void waitWriteback(std::int64_t offset, std::int64_t length) const;
  // Tells the system that this region, already on the disk, will not be read again soon, so
  // its cached pages go now rather than push out what others use. Best effort.
  void dropCached(std::int64_t offset, std::int64_t length) const;
  // The file's size in bytes; nullopt when it cannot be read.
  std::optional<std::int64_t> size() const;
  // Moves the position of the next write to offset bytes from the start.
  bool seek(std::int64_t offset) const;
  // Cuts the file to size bytes (a file opened for writing).
  bool truncate(std::int64_t size) const;
  // Reads up to n bytes at offset without moving the position of writes (a file opened for
  // reading); 0 at the end of the file, nullopt on failure.
  std::optional<std::size_t> readAt(char* buf, std::size_t n, std::int64_t offset) const;

 private:
  int fd_;
};

// Writes all n bytes to fd at its current position, retrying interrupted writes; false when the
// file refuses them (disk full, I/O error), with errno telling why (EIO for a write of nothing).
bool writeAll(int fd, const char* data, std::size_t n);

// A folder held open; every name given to it is one entry of that folder, never a path.
class Folder {
 public:
  Folder() = default;
  explicit operator bool() const;

  // Whether nothing at all is at the name. A name that cannot be looked at counts as taken.
  bool isFree(const std::string& name) const;
  // Whether the file system under this folder counts a name's length in bytes of its UTF-8
  // rather than in UTF-16 units, and so holds fewer than 255 letters of most scripts: 150
  // Bengali letters are 150 units, which NTFS takes, but 450 bytes, which ext4 refuses. Always
  // so on Linux (the kernel's name limit is 255 bytes); on Windows a folder on a share of a Linux
  // disk (a NAS), or Wine's view of ext4, counts in bytes, and that is asked of the disk itself.
  bool countsNamesInBytes() const;
  // Size of the regular file at the name (a link there is not followed); nullopt when there
  // is none.
  std::optional<std::int64_t> regularSize(const std::string& name) const;
  // Opens the regular file at the name for writing without following a link at that name.
  // With create, a missing file is made with the given permissions; with truncate, it is
  // emptied. Anything but a regular file is refused.
  Handle openForWrite(const std::string& name, bool create, bool truncate, unsigned mode) const;
  // Opens the regular file at the name for reading, without following a link at that name.
  Handle openForRead(const std::string& name) const;
  // Flushes the regular file at the name to the disk.
  bool syncFile(const std::string& name) const;
  // Moves from one name of this folder to another without ever replacing what is there:
  // TargetExists when the name is taken, Unsupported when the file system can neither rename
  // without replacing nor make hard links.
  MoveResult moveNoReplace(const std::string& from, const std::string& to) const;
  // A plain rename, for file systems where moveNoReplace is Unsupported.
  bool rename(const std::string& from, const std::string& to) const;
  // Deletes the file (or link) at the name.
  bool remove(const std::string& name) const;
  // Sets the access and modification times of the name (not followed) to now.
  bool touch(const std::string& name) const;
  // Marks the file at the name as come from another computer, so that the system warns before
  // it is run: on Windows its "Zone.Identifier" stream says ZoneId=3 (the Internet zone), the
  // mark a browser puts on a download; other systems have no such mark and nothing is written.
  // write gets the stream's full path and its text (by default it writes them; tests see what
  // would be written where, as Wine keeps no streams). True when written or nothing to write.
  using MarkWriter = std::function<bool(const std::string& path, std::string_view text)>;
  bool markFromNetwork(const std::string& name, const MarkWriter& write = {}) const;
  // Flushes the folder's entries, so a name given to a flushed file survives a power cut.
  bool sync() const;
  // The same for every handle of this folder, another for every other folder: several renames
  // into one folder can share one flush (fileIdentity of its handle).
  std::string identity() const;
  // Removes the empty folder at the name; false when it is not empty or cannot go.
  bool removeFolder(const std::string& name) const;

 private:
  friend struct FolderMaker;  // openBelow's helper in each system's file
#ifdef _WIN32
  // The folder's open handle, and through it the handles of the folders above it up to the
  // base: none of them is shared for deletion, so none can be renamed or replaced by a link
  // while this folder is in use.
  struct Pin;
  std::shared_ptr<const Pin> pin_;
  std::wstring path_;  // full path with the "\\?\" prefix, no separator at the end
#else
  Handle h_;
#endif
};

// The folders one opening made, so that what they were made for can take them back when it
// fails.
class MadeFolders {
 public:
  void add(Folder parent, std::string name) { made_.emplace_back(std::move(parent), std::move(name)); }
  // Moves the records of other behind these.
  void take(MadeFolders&& other);
  // Removes the folders, deepest first. A folder that meanwhile got content stays, and so
  // does everything above it.
  void remove();
  bool empty() const { return made_.empty(); }
  std::size_t size() const { return made_.size(); }
  // Each folder made, as its parent and its name there, the shallowest first.
  const std::vector<std::pair<Folder, std::string>>& entries() const { return made_; }

 private:
  std::vector<std::pair<Folder, std::string>> made_;
};

// The names of rel in order ("/" separated; empty and "." pieces dropped); false when one of
// them is "..".
bool splitBelowNames(std::string_view rel, std::vector<std::string>& out);

// Opens base (links followed: the user chose it) and then the folder rel below it: "/"
// separated names, "" or "." for base itself, no ".." (refused). No link below base is
// followed: a link at any step fails the opening (ELOOP or ENOTDIR). With made, missing
// folders are created (mode 0755) and recorded there; without, a missing folder fails. The
// reason of a failure is the failed step's, in errorText's words.
StatusOr<Folder> openBelow(const std::string& base, std::string_view rel, MadeFolders* made);

// Whether openBelow may first try the system's one-call resolution below a folder (Linux
// openat2) before the walk name by name. On by default; tests turn it off to run the walk.
void allowOneCallOpen(bool allowed);

}  // namespace vq::platform
