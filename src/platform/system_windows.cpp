// System facts on Windows, read through the wide calls so no name passes through a code page.
#include <windows.h>
// The known-folder identifiers are defined here rather than taken from mingw-w64's libuuid.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace vq::platform {
namespace {

// A path may be up to 32767 UTF-16 units long when long paths are allowed; GetModuleFileNameW
// gives no size hint, so its buffer grows up to this.
constexpr DWORD kMaxPathUnits = 32768;

std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path && *path) out = narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

const char* osName() { return "windows"; }

std::optional<std::string> userConfigDir() { return knownFolder(FOLDERID_RoamingAppData); }

std::optional<std::string> homeDir() {
  if (auto profile = knownFolder(FOLDERID_Profile)) return profile;
  const wchar_t* env = _wgetenv(L"USERPROFILE");
  if (env && *env) return narrow(env);
  return std::nullopt;
}

std::optional<std::string> downloadsDir() { return knownFolder(FOLDERID_Downloads); }

// The program is one file the user copies wherever they like, and may keep its things beside it.
bool programFolderHoldsData() { return true; }

std::optional<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the path was cut short: try again with a larger one.
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= kMaxPathUnits) return std::nullopt;
    buf.resize(std::min<std::size_t>(buf.size() * 2, kMaxPathUnits));
  }
}

std::string hostName() {
  // The DNS host name of this machine itself (not of a cluster it serves), as set in the
  // system's "Device name".
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return "";
  std::wstring buf(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size)) return "";
  return narrow(std::wstring_view(buf.data(), size));
}

std::optional<std::string> workingDir() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring buf(size, L'\0');
  DWORD n = GetCurrentDirectoryW(size, buf.data());
  if (n == 0 || n >= size) return std::nullopt;
  return narrow(std::wstring_view(buf.data(), n));
}

std::optional<std::string> driveWorkingDir(char drive) {
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return std::nullopt;
  // A bare "X:" is resolved against the drive's own current folder (the hidden "=X:" variable the
  // command prompt keeps), or its root when it has none.
  const wchar_t spec[3] = {static_cast<wchar_t>(drive), L':', L'\0'};
  DWORD size = GetFullPathNameW(spec, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring buf(size, L'\0');
  DWORD n = GetFullPathNameW(spec, size, buf.data(), nullptr);
  if (n == 0 || n >= size) return std::nullopt;
  return narrow(std::wstring_view(buf.data(), n));
}

}  // namespace vq::platform
