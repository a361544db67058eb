#pragma once
// The certificate this PC serves https with: its own, made at the first start with encrypted
// connections on and kept in the settings folder, or one the user brings (-cert, -key).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/tls.h"

namespace vq {

// Beside the settings file, readable by the user alone.
inline constexpr const char* kOwnCertificateFile = "tls-certificate.pem";
inline constexpr const char* kOwnKeyFile = "tls-key.pem";
// Browsers accept no certificate valid for more than 398 days; a self-signed one is accepted by
// hand anyway, but a day under the limit keeps it acceptable to any checker that applies it.
inline constexpr std::chrono::hours kOwnCertificateValidity{397 * 24};
// Made anew when less than this is left, so a browser's accepted exception never expires while
// the program runs for weeks.
inline constexpr std::chrono::hours kRenewBefore{30 * 24};

// The names this PC's own certificate carries: every LAN address, the host name and
// host.local (names that are no valid DNS name are left out).
struct CertificateNames {
  std::vector<std::string> dns;
  std::vector<std::string> ips;
};
CertificateNames ownCertificateNames(const std::string& hostName, const std::optional<std::vector<std::string>>& ips);

// Whether the certificate still serves as this PC's own: an ECDSA P-256 key, every name wanted in
// it, and more than kRenewBefore of its time left.
bool ownCertificateServes(const platform::CertificateInfo& info, const CertificateNames& want,
                          std::chrono::system_clock::time_point now);

struct ServedCertificate {
  std::shared_ptr<const platform::TlsServerContext> context;
  platform::CertificateInfo info;  // of the first certificate of the chain
  bool made = false;               // made by this start (first start, or renewed)
};

// This PC's own certificate from the settings folder, made (and saved, readable by the user
// alone) when it is missing, damaged or no longer serves.
StatusOr<ServedCertificate> ownCertificate(const std::string& configDir, const CertificateNames& names,
                                           std::chrono::system_clock::time_point now);

// A certificate (PEM, the chain after it) and its key that the user brings; the reason names the
// file at fault.
StatusOr<ServedCertificate> userCertificate(const std::string& certPath, const std::string& keyPath);

}  // namespace vq
