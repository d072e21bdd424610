#pragma once
// A certificate with its private key, in the form OpenSSL serves during a handshake. Shared
// immutable value: the HTTPS certificate store and the client-port TLS material hand it out by
// counted reference, and a TLS configuration reads it while choosing its certificate.

#include <memory>

#include <openssl/types.h>

namespace korvane::admin_https {

class CertifiedKey {
 public:
  // Takes ownership of both; null for either gives null.
  static std::shared_ptr<const CertifiedKey> adopt(X509* certificate, EVP_PKEY* key);

  CertifiedKey(const CertifiedKey&) = delete;
  CertifiedKey& operator=(const CertifiedKey&) = delete;
  ~CertifiedKey();

  X509* certificate() const { return certificate_; }
  EVP_PKEY* key() const { return key_; }

 private:
  CertifiedKey(X509* certificate, EVP_PKEY* key) : certificate_(certificate), key_(key) {}
  X509* certificate_;
  EVP_PKEY* key_;
};

}  // namespace korvane::admin_https
