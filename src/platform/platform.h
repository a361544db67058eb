#pragma once
// The operating system behind small plain functions. This file is the whole interface;
// each system has its own implementation file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vq::platform {

// The user's configuration folder (Windows: the roaming application-data folder; elsewhere
// $XDG_CONFIG_HOME, else ~/.config); nullopt when unknown.
std::optional<std::string> userConfigDir();
// The user's home folder; nullopt when unknown.
std::optional<std::string> homeDir();
// The folder where the user's downloads go (Windows: the Downloads known folder, wherever the
// user moved it; freedesktop systems: the XDG_DOWNLOAD_DIR of user-dirs.dirs, else "Downloads"
// in the home folder), whether or not it exists; nullopt when unknown.
std::optional<std::string> downloadsDir();
// Whether the folder of the running executable is a place for what the program keeps when the
// user's own folders are missing: yes where a program is one file the user put somewhere
// (Windows), no where programs are installed into the system's folders (Linux's /usr/bin).
bool programFolderHoldsData();
// Full path of the running executable; nullopt when unknown.
std::optional<std::string> executablePath();
// The computer's host name (on Windows its DNS host name, which is what the user sees as the
// PC's name); empty when it cannot be read.
std::string hostName();
// The system this copy runs on, as "/api/info" reports it ("linux", "windows").
const char* osName();
// The current working folder; nullopt when unknown.
std::optional<std::string> workingDir();
// Windows keeps a current folder per drive: the one of drive ('C'), as "C:in" is read against;
// nullopt where there are no drives or the drive has none (then its root counts).
std::optional<std::string> driveWorkingDir(char drive);

struct InterfaceAddress {
  std::vector<std::uint8_t> ip;    // 4 or 16 bytes
  std::vector<std::uint8_t> mask;  // 4 or 16 bytes; empty when the address has no mask
};

struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<InterfaceAddress> addresses;
};

// Network interfaces in the system's order, each with its addresses; empty on failure.
std::vector<NetworkInterface> interfaces();

// The program's command line in UTF-8, the program as invoked first. Windows hands main() its
// arguments in the ANSI code page, which mangles names outside it, so there the line is read
// wide from the system; elsewhere it is argv as given.
std::vector<std::string> commandLine(int argc, char** argv);

// Raises the limit on open descriptors (handles) as far as the system lets this user, and
// returns the limit now in force.
std::size_t raiseDescriptorLimit();

// Starts a program with this argument vector (argv[0] looked up in PATH) and returns at once,
// its output going nowhere; the child is reaped in the background.
Status startDetached(const std::vector<std::string>& argv);

// How a program that ran to its end ended, and what it printed.
struct ProgramOutput {
  int exitStatus = 0;
  std::string output;  // standard output and standard error together
};

// Runs a program to its end and collects its output; fails when it cannot be started or
// waited for, or when a signal ends it.
StatusOr<ProgramOutput> runProgram(const std::vector<std::string>& argv);

// Opens a URL in the user's browser; returns at once and reports nothing.
void openURL(const std::string& url);

// Starts the system's file manager on a folder and returns at once, without looking at its
// outcome. Fails only when the file manager cannot be started.
Status openFolder(const std::string& path);

// What starts a program when the user logs on (Windows: a value of the user's Run key named
// `name`; elsewhere: the XDG autostart entry `id`.desktop whose Name= is `name`). The program
// says what it is called and how it is started; this layer only writes it down.
struct AutostartEntry {
  std::string name;                  // the Run key's value name; the desktop entry's Name=
  std::string id;                    // the desktop entry's file name without ".desktop"
  std::string comment;               // the desktop entry's Comment=
  std::vector<std::string> options;  // after the executable; plain words, written as they stand
};
// Whether the entry exists and names entry.name.
bool autostartEnabled(const AutostartEntry& entry);
// Writes the entry for the executable at exePath (enabled) or removes it.
Status setAutostart(bool enabled, const std::string& exePath, const AutostartEntry& entry);

// Fills buf with bytes from the system's cryptographic random source.
void randomBytes(void* buf, std::size_t n);

std::array<std::uint8_t, 32> sha256(std::string_view data);

// SHA-256 fed piece by piece, for a digest that grows with a file as it is written. A copy
// carries on from the same point independently of the original, so a caller can keep the
// state of a known position and go back to it.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  void update(const void* data, std::size_t n);
  // The digest of everything fed so far; the state itself goes on unchanged.
  Digest digest() const;
  // Back to the state of no input at all.
  void reset();

 private:
  void* state_ = nullptr;  // the system's hash object
};

// Bytes free on the volume that holds the folder and available to this user; nullopt when the
// system cannot tell (the call fails, or the path holds a NUL character).
std::optional<std::int64_t> freeDiskSpace(const std::string& folder);

// How a move that never replaces a file ended (Folder::moveNoReplace, platform/beneath.h).
enum class MoveResult { Moved, TargetExists, Unsupported, Failed };

// System error text of an errno value, as the program shows it ("permission denied").
std::string errorText(int err);

}  // namespace vq::platform
