// tests/support/test_tls.hpp: a certificate of the test's own for loopback TLS receivers. Self-signed for
// "127.0.0.1" and "localhost", it is its own certificate authority: a client trusts it by naming its PEM
// file as the CA file, with verification on as in production.
#pragma once

#include <string>

namespace zelvora::testsupport {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// Made once per process (RSA key generation is slow under the sanitizers) and valid for a day.
const TestCertificate& LoopbackCertificate();

}  // namespace zelvora::testsupport
