#pragma once
// Who sent an item, and whether the user must approve it. Senders have no account: a
// browser identifies itself by an id it keeps in its own storage, else by its address.
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/thread_annotations.h"

namespace vq {

struct ReceiveContext;

struct SenderIdentity {
  std::string remoteHost;  // the peer's address without port or brackets
  std::string key;         // "id:" + sender id, or "ip:" + remote host; never sent to a client
  std::string name;        // the name the sender chose, else its address
};

// A file sender's name is cut to this many characters; a text sender's name is kept whole.
inline constexpr std::size_t kFileSenderNameChars = 60;

// peer is "host:port" as the server reports it; nameLimit 0 keeps the name whole.
SenderIdentity identifySender(std::string_view peer, const std::string& senderId, std::string_view senderName,
                              std::size_t nameLimit);

// Sender keys the user chose to trust during this run; lost when the process ends.
class Trust {
 public:
  bool isTrusted(const std::string& key) const;
  void trustKey(const std::string& key);

 private:
  mutable Mutex mu_;
  std::unordered_set<std::string> trustedKeys GUARDED_BY(mu_);
};

// Whether the receiving user must approve an item from this sender: not with auto-accept on,
// not for a trusted key. Takes the settings lock, then the trust lock, never both at once.
bool approvalNeeded(ReceiveContext& app, const std::string& key);

}  // namespace vq
