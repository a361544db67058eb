/*
 * Builds a sender's identity from its peer address and the id and name it gives, and decides by
 * that identity's key whether the user must approve an item.
 */
#include "receive/trust.h"

#include "base/unicode.h"
#include "http/front.h"
#include "receive/feature.h"

namespace vq {

SenderIdentity identifySender(std::string_view peer, const std::string& senderId, std::string_view senderName,
                              std::size_t nameLimit) {
  SenderIdentity s;
  s.remoteHost = http::remoteHost(peer);
  // The id is used exactly as sent; only its emptiness is judged without white space.
  s.key = unicode::trimSpace(senderId).empty() ? "ip:" + s.remoteHost : "id:" + senderId;
  std::string_view name = unicode::trimSpace(senderName);
  s.name = name.empty() ? s.remoteHost : std::string(name);
  // The cut also applies to an address standing in for a missing name.
  if (nameLimit > 0) s.name = std::string(unicode::firstChars(s.name, nameLimit));
  return s;
}

bool Trust::isTrusted(const std::string& key) const {
  LockGuard lock(mu_);
  return trustedKeys.count(key) > 0;
}

void Trust::trustKey(const std::string& key) {
  LockGuard lock(mu_);
  trustedKeys.insert(key);
}

bool approvalNeeded(ReceiveContext& app, const std::string& key) {
  // With auto-accept on, the trusted keys are not looked at.
  if (app.settings.getAutoAccept()) return false;
  return !app.trust.isTrusted(key);
}

}  // namespace vq
