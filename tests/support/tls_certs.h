#pragma once
// A certificate for servers of the tests: this machine's loopback addresses and "localhost",
// made once per test program with the program's own code.
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/tls.h"

namespace vq::test {

struct TestCertificate {
  std::string certPem;
  std::string keyPem;
  std::shared_ptr<const platform::TlsServerContext> context;
  std::string fingerprint;
};

inline const TestCertificate& testCertificate() {
  static const TestCertificate made = [] {
    auto c = platform::makeSelfSignedCertificate("test", {"localhost"}, {"127.0.0.1", "127.0.0.2", "::1"},
                                                 std::chrono::hours(24));
    if (!c.ok()) throw std::runtime_error(c.error());
    auto ctx = platform::TlsServerContext::create(c->certificatePem, c->keyPem);
    if (!ctx.ok()) throw std::runtime_error(ctx.error());
    auto info = platform::readCertificate(c->certificatePem);
    if (!info.ok()) throw std::runtime_error(info.error());
    return TestCertificate{c->certificatePem, c->keyPem, *ctx, info->fingerprint};
  }();
  return made;
}

}  // namespace vq::test
