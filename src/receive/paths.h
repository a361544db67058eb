#pragma once
// Turning a sender-given relative path into a safe place inside the receive folder.
//
// Names follow the Windows rules on every system (reserved device names, the characters
// Windows forbids, no trailing dots or spaces), so a folder sent from any device lands the
// same everywhere; the path syntax is this system's ("/").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

// One path component made safe: forbidden characters become "_", trailing dots and spaces
// and surrounding white space go, device names get a leading "_", at most 200 characters.
std::string sanitizeComponent(std::string_view name);

// Every component sanitised, "/" separators, empty and "." pieces dropped; ".." is kept for
// safeJoin to resolve.
std::string sanitizeRel(std::string_view rel);

// The absolute path of rel inside receiveDir, or why it is refused: "empty path", "bad path"
// or "path escapes receive folder". Touches no file.
struct JoinResult {
  std::string path;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};
JoinResult safeJoin(std::string_view receiveDir, std::string_view rel);

// The path relative to receiveDir; its last element when no relative path can be formed.
std::string mustRel(std::string_view receiveDir, std::string_view path);

// The receive path stored and shown for a file: relative to receiveDir, "/" separators.
std::string receivePath(std::string_view receiveDir, std::string_view path);

// Where the bytes of an upload collect before it is complete: beside the final file.
std::string partialPath(std::string_view finalPath, std::string_view uploadId);

// The final path itself when nothing is there, else the first free "stem (n).ext". Gives up
// after this many numbered candidates, so an unreadable folder cannot make it search forever.
inline constexpr int kFreeNameTries = 10000;
std::optional<std::string> freeName(const std::string& finalPath, int tries = kFreeNameTries);

// Whether the extension (after the last "." of the last element) can run code on Windows.
bool isExecutableName(std::string_view name);

// Deletes "*.part" files in the top level of the folder last written before now - 48 h.
// Sub-folders are not entered. Errors are ignored.
void cleanOldPartials(const std::string& receiveDir,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vq
