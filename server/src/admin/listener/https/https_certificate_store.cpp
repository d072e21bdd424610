#include "admin/listener/https/https_certificate_store.hpp"

namespace korvane::admin_https {

std::shared_ptr<const CertifiedKey> store_certificate_for_time(const HttpsCertificateStore& store, std::int64_t t) {
  std::shared_lock lock{store.mutex_};
  if (!store.certificates_) return nullptr;
  const HttpsStoreCertificate* fallback = nullptr;
  for (const auto& certificate : *store.certificates_) {
    if (certificate.not_after <= t) continue;
    if (certificate.host_name == store.host_name_) return certificate.key;
    if (fallback == nullptr) fallback = &certificate;
  }
  return fallback != nullptr ? fallback->key : nullptr;
}

}  // namespace korvane::admin_https
