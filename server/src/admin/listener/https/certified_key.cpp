#include "admin/listener/https/certified_key.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace korvane::admin_https {

std::shared_ptr<const CertifiedKey> CertifiedKey::adopt(X509* certificate, EVP_PKEY* key, STACK_OF(X509) * chain) {
  if (certificate == nullptr || key == nullptr) {
    X509_free(certificate);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    return nullptr;
  }
  return std::shared_ptr<const CertifiedKey>(new CertifiedKey(certificate, key, chain));
}

CertifiedKey::~CertifiedKey() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
  sk_X509_pop_free(chain_, X509_free);
}

}  // namespace korvane::admin_https
