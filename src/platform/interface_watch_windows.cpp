#include "platform/interface_watch.h"

// The sockets headers first, in a block of their own: the IP helper headers use their types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/thread_annotations.h"
#include "platform/wide_windows.h"

namespace vq::platform {
namespace {

// First size tried for the adapter list; GetAdaptersAddresses says how much it needs when
// that is too small, and the list may grow between two calls, so a few tries are allowed.
constexpr ULONG kFirstAdapterBufferBytes = 16 * 1024;
constexpr int kAdapterListTries = 4;
// The change notification arrives on a system thread a moment after the change, and some
// systems (Wine) accept the registration but never call: the list is also read again when
// it is older than this.
constexpr std::chrono::seconds kLongestCacheAge{2};

void addAddress(NetworkInterface& ni, const IP_ADAPTER_UNICAST_ADDRESS* u) {
  const sockaddr* sa = u->Address.lpSockaddr;
  if (!sa) return;
  InterfaceAddress a;
  if (sa->sa_family == AF_INET) {
    auto* p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    a.ip.assign(p, p + 4);
  } else if (sa->sa_family == AF_INET6) {
    auto* p = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
    a.ip.assign(p, p + 16);
  } else {
    return;
  }
  a.mask = maskOfPrefix(u->OnLinkPrefixLength, a.ip.size());
  ni.addresses.push_back(std::move(a));
}

class InterfaceWatch {
 public:
  InterfaceWatch() {
    if (::NotifyIpInterfaceChange(AF_UNSPEC, &InterfaceWatch::changed, this, FALSE, &handle_) != NO_ERROR) {
      handle_ = nullptr;
    }
  }
  ~InterfaceWatch() {
    if (handle_) ::CancelMibChangeNotify2(handle_);
  }

  std::vector<NetworkInterface> current() {
    if (!handle_) return enumerateInterfaces();
    auto now = std::chrono::steady_clock::now();
    {
      ReaderLock lock(cacheMu_);
      if (!stale_.load() && ready_ && now - readAt_ < kLongestCacheAge) return cached_;
    }
    LockGuard refresh(refreshMu_);
    // A change noticed while this enumeration runs marks the list stale again.
    stale_ = false;
    auto fresh = enumerateInterfaces();
    WriterLock write(cacheMu_);
    cached_ = std::move(fresh);
    readAt_ = now;
    ready_ = true;
    return cached_;
  }

 private:
  static void WINAPI changed(void* self, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
    static_cast<InterfaceWatch*>(self)->stale_ = true;
  }

  HANDLE handle_ = nullptr;
  std::atomic<bool> stale_{true};
  // Order: refreshMu_, then cacheMu_.
  Mutex refreshMu_;
  SharedMutex cacheMu_ ACQUIRED_AFTER(refreshMu_);
  bool ready_ GUARDED_BY(cacheMu_) = false;
  std::chrono::steady_clock::time_point readAt_ GUARDED_BY(cacheMu_);
  std::vector<NetworkInterface> cached_ GUARDED_BY(cacheMu_);
};

}  // namespace

std::vector<NetworkInterface> enumerateInterfaces() {
  std::vector<NetworkInterface> out;
  ULONG size = kFirstAdapterBufferBytes;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  for (int i = 0; i < kAdapterListTries && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    NetworkInterface ni;
    ni.name = a->FriendlyName ? narrow(a->FriendlyName) : std::string(a->AdapterName ? a->AdapterName : "");
    ni.up = a->OperStatus == IfOperStatusUp;
    ni.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) addAddress(ni, u);
    out.push_back(std::move(ni));
  }
  return out;
}

std::vector<NetworkInterface> interfaces() {
  static InterfaceWatch watch;
  return watch.current();
}

}  // namespace vq::platform
