#include "admin/listener/https/certified_key.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace korvane::admin_https {

std::shared_ptr<const CertifiedKey> CertifiedKey::adopt(X509* certificate, EVP_PKEY* key) {
  if (certificate == nullptr || key == nullptr) {
    X509_free(certificate);
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::shared_ptr<const CertifiedKey>(new CertifiedKey(certificate, key));
}

CertifiedKey::~CertifiedKey() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

}  // namespace korvane::admin_https
