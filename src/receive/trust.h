#pragma once
// Who sent an item, and whether the user must approve it. Senders have no account: a
// browser identifies itself by an id it keeps in its own storage, else by its address.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/thread_annotations.h"

namespace vq {

struct ReceiveContext;

struct SenderIdentity {
  std::string remoteHost;  // the peer's address without port or brackets
  std::string key;         // "id:" + sender id, or "ip:" + remote host; never sent to a client
  // The name the sender chose, without what would reorder or hide the text beside it
  // (unicode::cleanName), else its address.
  std::string name;
};

// A file sender's name is cut to this many characters.
inline constexpr std::size_t kFileSenderNameChars = 60;
// A text sender's name too: it is kept with the text, in the list and in the history file (a
// sender could otherwise send a megabyte of name with every text), and shown on one line of the
// approval row. A person's or a device's name is far shorter.
inline constexpr std::size_t kTextSenderNameChars = 100;

// peer is "host:port" as the server reports it. The name is cut to nameLimit characters, on a
// character's boundary; 0 keeps it whole.
SenderIdentity identifySender(std::string_view peer, const std::string& senderId, std::string_view senderName,
                              std::size_t nameLimit);

// Sender keys the user chose to trust during this run, each with the address it was trusted at;
// lost when the process ends. A sender id travels in every request and anyone who saw one can
// send it, so trust given to a browser at one address is not given to whoever presents its id
// from another: there the user is asked again. A key without an id ("ip:" + address) is its
// address already.
class Trust {
 public:
  bool isTrusted(const std::string& key, const std::string& remoteHost) const;
  void trustKey(const std::string& key, const std::string& remoteHost);

 private:
  mutable Mutex mu_;
  std::set<std::pair<std::string, std::string>> trustedKeys GUARDED_BY(mu_);  // key, remote host
};

// Whether the receiving user must approve an item from this sender at this address: not with
// auto-accept on, not for a key trusted at that address. Takes the settings lock, then the trust
// lock, never both at once.
bool approvalNeeded(ReceiveContext& app, const std::string& key, const std::string& remoteHost);

}  // namespace vq
