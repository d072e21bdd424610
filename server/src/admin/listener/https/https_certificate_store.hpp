#pragma once
// The admin console's HTTPS certificate store as the client port reads it: the store's own host
// name and, once loaded, its certificates, each with the host name it was issued for and its end
// of validity. Its owner (the HTTPS certificate service) replaces the list; readers take the
// read lock for one lookup and keep the shared key they were given. Any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "admin/listener/https/certified_key.hpp"

namespace korvane::admin_https {

struct HttpsStoreCertificate {
  std::string host_name;
  std::int64_t not_after = 0;  // Unix seconds
  std::shared_ptr<const CertifiedKey> key;
};

// Starts without a host name and without a certificate list.
class HttpsCertificateStore {
 public:
  void replace(std::string host_name, std::optional<std::vector<HttpsStoreCertificate>> certificates) {
    std::unique_lock lock{mutex_};
    host_name_ = std::move(host_name);
    certificates_ = std::move(certificates);
  }

 private:
  friend std::shared_ptr<const CertifiedKey> store_certificate_for_time(const HttpsCertificateStore& store,
                                                                       std::int64_t t);
  mutable std::shared_mutex mutex_;
  std::string host_name_;
  std::optional<std::vector<HttpsStoreCertificate>> certificates_;
};

// The first certificate for the store's own host name (compared byte for byte) that is still
// valid after t; failing that, the first one valid after t; none without a list or a match.
std::shared_ptr<const CertifiedKey> store_certificate_for_time(const HttpsCertificateStore& store, std::int64_t t);

}  // namespace korvane::admin_https
