#pragma once
// The administration HTTPS state: whether the stored state could be read, whether the
// administrator switched HTTPS on, the loaded certificates' expiry times and the TLS server
// configuration in force. Its owner (the HTTPS settings and the start-up restore) replaces it;
// the admin listener reads it once per connection from an outside peer. Any thread; the lock
// is never held across a wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace korvane::admin_https {

// A TLS server configuration (certificate chain, key, protocol settings); defined in
// admin_tls_config.hpp, which socket-facing code includes.
struct AdminTlsConfig;

// The loaded certificate set: each certificate's expiry as Unix seconds.
struct AdminCertificateSet {
  std::vector<std::int64_t> expiries;
};

// One consistent copy of the state.
struct AdminHttpsSnapshot {
  bool unreadable = false;
  bool enabled = false;
  std::optional<AdminCertificateSet> certificates;
  std::shared_ptr<const AdminTlsConfig> tls_config;
};

// Starts with both flags clear and no certificate set.
class AdminHttpsState {
 public:
  AdminHttpsSnapshot snapshot() const {
    std::shared_lock lock{mutex_};
    return state_;
  }
  void replace(AdminHttpsSnapshot state) {
    std::unique_lock lock{mutex_};
    state_ = std::move(state);
  }

 private:
  mutable std::shared_mutex mutex_;
  AdminHttpsSnapshot state_;
};

}  // namespace korvane::admin_https
