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
  // Cleaning can leave white space at the ends ("\u200b Rina").
  std::string cleaned = unicode::cleanName(unicode::trimSpace(senderName));
  std::string_view name = unicode::trimSpace(cleaned);
  s.name = name.empty() ? s.remoteHost : std::string(name);
  // Cleaned again after the cut, so a joiner whose letter was cut away does not end the name.
  if (nameLimit > 0) s.name = unicode::cleanName(unicode::firstChars(s.name, nameLimit));
  return s;
}

bool Trust::isTrusted(const std::string& key, const std::string& remoteHost) const {
  LockGuard lock(mu_);
  return trustedKeys.count({key, remoteHost}) > 0;
}

void Trust::trustKey(const std::string& key, const std::string& remoteHost) {
  LockGuard lock(mu_);
  trustedKeys.emplace(key, remoteHost);
}

bool approvalNeeded(ReceiveContext& app, const std::string& key, const std::string& remoteHost) {
  if (app.settings.getAutoAccept()) return false;
  return !app.trust.isTrusted(key, remoteHost);
}

}  // namespace vq
