#include "admin/access/session_auth/admin_auth_state.hpp"

namespace korvane::admin_session_auth {

CredentialSource database_credentials(db::MainDatabase database) {
  CredentialSource source;
  auto cache = std::make_shared<admin_auth::AdminCredentialCache>();
  source.load = [database, cache] { return cache->load(database); };
  source.peek = [cache] { return cache->peek(); };
  source.check = [database](const std::string& username, const protocol::SecretBytes& password) {
    return admin_auth::check_admin_credentials(database, username, password);
  };
  return source;
}

AdminAuthState make_admin_auth_state(CredentialSource credentials, std::shared_ptr<AdminAccessRuntime> access,
                                     AdminAuthConfig config, SteadyClock clock) {
  AdminAuthState state;
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  state.sessions = std::make_shared<AdminSessionStore>(generation, clock, config.session_lifetime, config.max_sessions);
  state.limiter = std::make_shared<LoginAttemptLimiter>(clock);
  state.credentials = std::move(credentials);
  state.sign_in_gate = std::make_shared<rt::Semaphore>(kSignInPermits);
  state.credential_gate = std::make_shared<rt::Semaphore>(config.credential_check_permits);
  state.revalidation_interval = config.revalidation_interval;
  state.access = std::move(access);
  state.https_host_names = std::make_shared<HttpsHostNames>();
  state.clock = std::move(clock);
  return state;
}

}  // namespace korvane::admin_session_auth
