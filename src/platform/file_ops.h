#pragma once
// What the program does to files, as a test sees it: every write, flush, creation, rename and
// removal the Linux calls of this layer make, reported in the order they happen to an observer
// the test installs. A test replays the record against what a power cut may keep (only what was
// flushed) and checks that nothing a reply promised could be lost. The program installs none;
// each call then costs the load of one pointer. The Windows calls report nothing: the tests that
// replay a record run on Linux.
#include <cstdint>
#include <string>

namespace vq::platform {

struct FileOp {
  enum class Kind {
    Write,       // bytes written to a file
    Truncate,    // a file cut to `offset` bytes
    SyncFile,    // a file's bytes flushed to the disk
    SyncFolder,  // a folder's entries flushed to the disk
    Create,      // a file opened for writing by name, made when it was missing
    MakeFolder,  // a folder made
    Rename,      // an entry of a folder given another name
    Remove,      // an entry of a folder removed
  };
  Kind kind = Kind::Write;
  // The file or folder written, flushed or made: its identity on the disk ("device:inode"),
  // the same for every name and handle it is reached by.
  std::string file;
  // The folder whose entries change (Create, MakeFolder, Rename, Remove).
  std::string folder;
  std::string name;  // the entry; for Rename the name it had
  std::string to;    // Rename: the name it has now
  std::int64_t offset = 0;
  std::string data;  // Write: the bytes
};

class FileOpsObserver {
 public:
  virtual ~FileOpsObserver() = default;
  // Called on the thread that made the call, right after it succeeded.
  virtual void seen(const FileOp& op) = 0;
};

// Installs the observer for the whole process (nullptr: none). The test keeps it alive until it
// installs nullptr again.
void observeFileOps(FileOpsObserver* observer);

// For the systems' files: whether an observer is installed, and the report to it.
bool fileOpsObserved();
void reportFileOp(const FileOp& op);

// The identity of the file or folder an open descriptor stands for ("device:inode"; on Windows
// the volume's serial number and the file's index); empty when it cannot be read.
std::string fileIdentity(int fd);

}  // namespace vq::platform
