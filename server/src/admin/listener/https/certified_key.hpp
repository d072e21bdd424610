#pragma once
// A certificate chain with its private key, in the form OpenSSL serves during a handshake: the
// leaf, the certificates sent after it (in their order, possibly none) and the signing key.
// Shared immutable value: the HTTPS certificate store, the admin listener's certificate choice
// and the client-port TLS material hand it out by counted reference, and a TLS configuration
// reads it while choosing its certificate.

#include <memory>

#include <openssl/types.h>

struct stack_st_X509;  // STACK_OF(X509)

namespace korvane::admin_https {

class CertifiedKey {
 public:
  // Takes ownership of all three; null for the certificate or the key gives null. A null chain
  // means the leaf is sent alone.
  static std::shared_ptr<const CertifiedKey> adopt(X509* certificate, EVP_PKEY* key,
                                                   stack_st_X509* chain = nullptr);

  CertifiedKey(const CertifiedKey&) = delete;
  CertifiedKey& operator=(const CertifiedKey&) = delete;
  ~CertifiedKey();

  X509* certificate() const { return certificate_; }
  EVP_PKEY* key() const { return key_; }
  // The certificates after the leaf; null when there are none.
  stack_st_X509* chain() const { return chain_; }

 private:
  CertifiedKey(X509* certificate, EVP_PKEY* key, stack_st_X509* chain)
      : certificate_(certificate), key_(key), chain_(chain) {}
  X509* certificate_;
  EVP_PKEY* key_;
  stack_st_X509* chain_;
};

}  // namespace korvane::admin_https
