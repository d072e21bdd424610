#pragma once
// The administration HTTPS serving state: whether HTTPS is held refused until a restore of the
// stored state succeeds, whether the administrator switched HTTPS on, and the installed
// certificate set with its TLS server configuration. The certificate service writes it (switch,
// restore, install); the admin listener reads it once per connection from an outside peer. Any
// thread; the lock is held only to copy or swap the members, never across a wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/https/prepared_certificate.hpp"

namespace korvane::admin_https {

// A TLS server configuration; defined in admin_tls_config.hpp, which socket-facing code includes.
struct AdminTlsConfig;
class SniResolver;

// One installed host as the status and the lifecycle see it.
struct InstalledHost {
  std::string host;
  std::int64_t not_after = 0;  // Unix seconds
  std::string fingerprint;
  friend bool operator==(const InstalledHost&, const InstalledHost&) = default;
};

// An installed certificate set: its hosts in installation order, the primary host name, the
// certificate choice and the TLS configuration built on it. Immutable once built.
struct InstalledCertificateSet {
  std::vector<InstalledHost> hosts;
  std::string primary;
  std::shared_ptr<const SniResolver> resolver;
  std::shared_ptr<const AdminTlsConfig> tls_config;
};

// One consistent copy of the state. `unreadable` is the restore-pending flag: a restore of the
// stored state failed, and outside connections are refused until one succeeds.
struct AdminHttpsSnapshot {
  bool unreadable = false;
  bool enabled = false;
  std::shared_ptr<const InstalledCertificateSet> installed;
};

enum class ServingMode : std::uint8_t { Off, Https, Refused };

// "off", "https", "refused".
std::string_view to_string(ServingMode mode);

// Refused while a restore is pending; otherwise, when enabled, Https with an installed host still
// valid at `now` (now < its end of validity) and Refused without one; Off when not enabled.
ServingMode serving_mode_of(const AdminHttpsSnapshot& snapshot, std::int64_t now);

// Starts with both flags clear and no installed set.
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
  void set_enabled(bool enabled) {
    std::unique_lock lock{mutex_};
    state_.enabled = enabled;
  }
  // Switching and a successful restore: the flag, and no restore pending.
  void set_enabled_clearing_restore(bool enabled) {
    std::unique_lock lock{mutex_};
    state_.enabled = enabled;
    state_.unreadable = false;
  }
  void set_restore_pending(bool pending) {
    std::unique_lock lock{mutex_};
    state_.unreadable = pending;
  }
  void set_installed(std::shared_ptr<const InstalledCertificateSet> installed) {
    std::unique_lock lock{mutex_};
    state_.installed = std::move(installed);
  }

 private:
  mutable std::shared_mutex mutex_;
  AdminHttpsSnapshot state_;
};

struct HostCertificate {
  std::string host;
  PreparedCertificate certificate;
};

// The set for `certificates` (in their order) with `primary` as the primary host; none for an
// empty list or when the TLS configuration cannot be built. Duplicate hosts are kept; the first
// wins in every lookup.
std::shared_ptr<const InstalledCertificateSet> build_certificate_set(const std::vector<HostCertificate>& certificates,
                                                                      std::string_view primary);

// Replaces the installed set with the one built from `certificates`; connections accepted with the
// old set keep it until they close.
void install_certificate_set(AdminHttpsState& state, const std::vector<HostCertificate>& certificates,
                             std::string_view primary);

// The fingerprint of the first installed host named exactly `host`, expired or not.
std::optional<std::string> served_fingerprint(const AdminHttpsState& state, std::string_view host);

struct InstalledHosts {
  std::vector<std::pair<std::string, std::string>> hosts;  // host name and fingerprint
  std::string primary;
  friend bool operator==(const InstalledHosts&, const InstalledHosts&) = default;
};

// The installed hosts with their fingerprints and the primary name; none without an installed set.
std::optional<InstalledHosts> installed_hosts(const AdminHttpsState& state);

ServingMode serving_mode(const AdminHttpsState& state, std::int64_t now);

}  // namespace korvane::admin_https
