#pragma once
// The shared state of the administrator's authentication, built once at start-up: the session
// store, the attempt limiter, the two gates that bound concurrent credential checks, the running
// access state, the HTTPS host names and the credential store. Every request uses clones of
// these handles; nothing here is held across a wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "admin/access/auth/admin_credentials.hpp"
#include "admin/listener/lifecycle/admin_access_runtime.hpp"
#include "admin/access/session_auth/admin_session_store.hpp"
#include "admin/access/session_auth/login_attempt_limiter.hpp"
#include "rt/sync/semaphore.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::admin_session_auth {

using admin_lifecycle::AdminAccessExposure;
using admin_lifecycle::AdminAccessRuntime;

inline constexpr std::uint64_t kSignInPermits = 2;
inline constexpr std::uint64_t kCredentialCheckPermits = 4;
inline constexpr std::chrono::seconds kRevalidationInterval{2};
inline constexpr std::size_t kAuthBodyLimit = 4096;

// Host names accepted as the Origin host of requests that came over HTTPS; starts empty.
class HttpsHostNames {
 public:
  std::vector<std::string> read() const {
    std::shared_lock lock{mutex_};
    return names_;
  }
  void replace(std::vector<std::string> names) {
    std::unique_lock lock{mutex_};
    names_ = std::move(names);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::string> names_;
};

// Reads of the stored administrator credential; the database by default (`load` through a
// credential cache that `peek` answers from), a stand-in in tests.
struct CredentialSource {
  std::function<std::expected<std::optional<admin_auth::StoredAdminCredential>, db::StoreError>()> load;
  // The stored credential when the name and password match it; none when they do not.
  std::function<std::expected<std::optional<admin_auth::StoredAdminCredential>, db::StoreError>(
      const std::string& username, const protocol::SecretBytes& password)>
      check;
  // The stored credential without reading the store, while a read of it since its last write is
  // held; null when the store must be read. Never blocks. Left empty, every check reads.
  std::function<admin_auth::AdminCredentialCache::Held()> peek;
};
CredentialSource database_credentials(db::MainDatabase database);

struct AdminAuthConfig {
  std::size_t max_sessions = kMaxSessions;
  std::chrono::seconds session_lifetime = kSessionLifetime;
  std::uint64_t credential_check_permits = kCredentialCheckPermits;
  std::chrono::seconds revalidation_interval = kRevalidationInterval;
};

struct AdminAuthState {
  std::shared_ptr<AdminSessionStore> sessions;
  std::shared_ptr<LoginAttemptLimiter> limiter;
  CredentialSource credentials;
  std::shared_ptr<rt::Semaphore> sign_in_gate;
  std::shared_ptr<rt::Semaphore> credential_gate;
  std::chrono::seconds revalidation_interval = kRevalidationInterval;
  std::shared_ptr<AdminAccessRuntime> access;
  std::shared_ptr<HttpsHostNames> https_host_names;
  SteadyClock clock;
};

AdminAuthState make_admin_auth_state(CredentialSource credentials, std::shared_ptr<AdminAccessRuntime> access,
                                     AdminAuthConfig config = {}, SteadyClock clock = system_steady_clock());

}  // namespace korvane::admin_session_auth
