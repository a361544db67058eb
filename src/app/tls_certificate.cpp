/*
 * Supplies the certificate and TLS context for https, from the settings folder or from files the
 * user names. ownCertificateNames works out the names wanted, and ownCertificate keeps the saved
 * pair if ownCertificateServes finds that it still fits them, or else makes and saves a new one.
 * userCertificate only loads its two files and reports what is wrong with them.
 */
#include "app/tls_certificate.h"

#include <algorithm>
#include <cerrno>

#include "platform/fspath.h"
#include "platform/platform.h"

namespace vq {
namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Letters, digits and hyphens in labels of 1 to 63, no hyphen at either end of a label.
bool validDnsName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  char prev = '.';
  for (char c : name) {
    if (c == '.') {
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      if (label == 0 && c == '-') return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    prev = c;
  }
  // A trailing dot leaves label at 0, so "pc." is refused. Capitals are refused as well, which is
  // why the caller lowers the name first.
  return label > 0 && prev != '-';
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

StatusOr<ServedCertificate> serve(const std::string& chainPem, const std::string& keyPem) {
  auto info = platform::readCertificate(chainPem);
  if (!info.ok()) return info.status();
  auto context = platform::TlsServerContext::create(chainPem, keyPem);
  if (!context.ok()) return context.status();
  return ServedCertificate{std::move(*context), std::move(*info), false};
}

}  // namespace

CertificateNames ownCertificateNames(const std::string& hostName, const std::optional<std::vector<std::string>>& ips) {
  CertificateNames n;
  if (ips) {
    for (const auto& ip : *ips) {
      if (!contains(n.ips, ip)) n.ips.push_back(ip);
    }
  }
  const std::string host = lowerAscii(hostName);
  if (validDnsName(host)) {
    n.dns.push_back(host);
    // A phone on the LAN finds the PC as host.local by multicast DNS.
    const std::string local = host.substr(0, host.find('.')) + ".local";
    // "Office.example.com" gives office.example.com and office.local; a host already called
    // pc.local would be listed twice without this test.
    if (!contains(n.dns, local)) n.dns.push_back(local);
  }
  return n;
}

bool ownCertificateServes(const platform::CertificateInfo& info, const CertificateNames& want,
                          std::chrono::system_clock::time_point now) {
  if (info.keyType != "EC P-256") return false;
  // With 397 days of validity, a certificate is replaced after about 367. One dated in the future,
  // as when the clock was set back, is replaced too.
  if (info.notAfter - now <= kRenewBefore || info.notBefore > now) return false;
  // Only missing names count: a new LAN address calls for a new certificate, one that has gone
  // does not.
  for (const auto& ip : want.ips) {
    if (!contains(info.ipNames, ip)) return false;
  }
  for (const auto& dns : want.dns) {
    if (!contains(info.dnsNames, dns)) return false;
  }
  return true;
}

StatusOr<ServedCertificate> ownCertificate(const std::string& configDir, const CertificateNames& names,
                                           std::chrono::system_clock::time_point now) {
  const std::string certPath = fspath::join(configDir, kOwnCertificateFile);
  const std::string keyPath = fspath::join(configDir, kOwnKeyFile);
  auto chain = fspath::readFile(certPath);
  auto key = fspath::readFile(keyPath);
  // A failure in here, be it a certificate that does not parse, a name not covered or a key the
  // context refuses, falls through to making a new pair, which overwrites the old files.
  if (chain && key) {
    auto info = platform::readCertificate(*chain);
    if (info.ok() && ownCertificateServes(*info, names, now)) {
      auto served = serve(*chain, *key);
      if (served.ok()) return served;
    }
  }
  auto made = platform::makeSelfSignedCertificate("Velquora", names.dns, names.ips, kOwnCertificateValidity);
  if (!made.ok()) return made.status();
  if (Status dir = fspath::mkdirAll(configDir); !dir.ok()) return dir;
  // The key first: a certificate is never saved beside a key that is not its own.
  if (Status saved = fspath::writeFileAtomically(keyPath, made->keyPem, true); !saved.ok()) return saved;
  // When either write fails the new pair is not served, so a certificate made here is in use only
  // once it is saved.
  if (Status saved = fspath::writeFileAtomically(certPath, made->certificatePem, true); !saved.ok()) return saved;
  auto served = serve(made->certificatePem, made->keyPem);
  if (!served.ok()) return served.status();
  served->made = true;
  return served;
}

StatusOr<ServedCertificate> userCertificate(const std::string& certPath, const std::string& keyPath) {
  auto chain = fspath::readFile(certPath);
  if (!chain) return Status::failure("read " + certPath + ": " + platform::errorText(errno));
  auto key = fspath::readFile(keyPath);
  if (!key) return Status::failure("read " + keyPath + ": " + platform::errorText(errno));
  // The same two steps as serve, but each failure gets its path put in front. Key type, dates and
  // names are not compared with what this PC's own certificate needs.
  auto info = platform::readCertificate(*chain);
  if (!info.ok()) return Status::failure(certPath + ": " + info.status().error());
  auto context = platform::TlsServerContext::create(*chain, *key);
  if (!context.ok()) return Status::failure(certPath + " with " + keyPath + ": " + context.status().error());
  return ServedCertificate{std::move(*context), std::move(*info), false};
}

}  // namespace vq
