#include "admin/access/access_settings/admin_access_routes.hpp"

#include <exception>

#include "admin/access/access_settings/admin_access_documents.hpp"
#include "admin/access/auth/admin_access_save_task.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "base/security/password_hash.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "utf8.hpp"

namespace korvane::admin_access_settings {
namespace {

using admin_auth::AdminExposure;
using admin_auth::StoredAdminCredential;
using admin_http::AdminRequest;
using admin_http::AdminResponse;

AdminResponse unavailable() { return admin_http::error_response(503, kUnavailable); }

struct StoredAccess {
  admin_auth::AdminAccessPolicy policy;
  std::optional<StoredAdminCredential> credential;
};

std::expected<StoredAccess, db::StoreError> load_admin_access_state(const db::MainDatabase& database) {
  auto policy = admin_auth::load_admin_access_policy(database);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto credential = admin_auth::load_admin_credentials(database);
  if (!credential) return std::unexpected(std::move(credential.error()));
  return StoredAccess{*policy, std::move(*credential)};
}

AdminResponse view_reply(AdminExposure exposure, bool password_configured,
                         const admin_lifecycle::AdminAccessRuntime& running, bool password_unchanged = false) {
  const auto now = running.read();
  const bool restart = now.exposure != exposure || now.password_required != password_configured;
  return AdminResponse::json(200, write_admin_access_view({exposure, password_configured, restart, password_unchanged}));
}

rt::Awaitable<AdminResponse> get_admin_access(std::shared_ptr<const AdminAccessState> state, AdminRequest) {
  auto job = [database = state->database] { return load_admin_access_state(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return unavailable();
  const StoredAccess& stored = **loaded;
  co_return view_reply(stored.policy.exposure, stored.policy.password_configured && stored.credential.has_value(),
                       *state->access);
}

enum class BuildRefusal : std::uint8_t { UsernameInvalid, PasswordInvalid, Failed };

// None: the stored credential already has this name and password, so nothing is replaced (a
// fresh salt would make the same password look like a change and end the sessions it opened).
std::expected<std::optional<StoredAdminCredential>, BuildRefusal> build_admin_credential(
    const std::string& username, const protocol::SecretBytes& password, const std::optional<StoredAdminCredential>& stored) {
  if (!accounts::validate_user_name(username, accounts::UserNameMode::Extended)) {
    return std::unexpected(BuildRefusal::UsernameInvalid);
  }
  if (!is_acceptable_admin_password(password.expose().view())) return std::unexpected(BuildRefusal::PasswordInvalid);
  if (stored && stored->username == username) {
    auto same = security::verify_password_hash(stored->password_hash, password);
    if (same && *same) return std::optional<StoredAdminCredential>();
  }
  auto hashed = security::hash_password(password);
  if (!hashed) return std::unexpected(BuildRefusal::Failed);
  return StoredAdminCredential{username, std::move(*hashed)};
}

// The running state after a save: the effective policy, and the listener's address moved when
// it was not given explicitly.
void apply_admin_access_policy(admin_lifecycle::AdminAccessRuntime& access, bool password_required,
                               AdminExposure exposure) {
  const auto before = access.read();
  admin_http::AdminSocketAddress address = before.bind_address;
  if (!access.address_explicit()) {
    admin_http::AdminSocketAddress moved;
    moved.port = before.bind_address.port;
    moved.ip.family = bans::IpAddress::Family::V4;
    if (exposure == AdminExposure::Loopback) moved.ip.bytes[0] = 127, moved.ip.bytes[3] = 1;
    address = moved;
  }
  access.set_access(password_required, exposure);
  if (address != before.bind_address) {
    access.set_bind_address(address);
    (void)access.publish_bind_address(address);
  }
}

rt::Awaitable<AdminResponse> put_admin_access(std::shared_ptr<const AdminAccessState> state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<AdminAccessSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  AdminAccessSettingsDocument document = std::move(*body);

  auto load = [database = state->database] { return load_admin_access_state(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(load));
  if (!loaded || !*loaded) co_return unavailable();
  const bool credential_stored = (*loaded)->credential.has_value();
  const bool current_usable = (*loaded)->policy.password_configured && credential_stored;

  const bool has_name = !document.username.empty();
  const bool has_password = !document.password.empty();
  if (has_password && !has_name) co_return admin_http::error_response(400, "admin_username_required");
  if (!has_password && has_name) co_return admin_http::error_response(400, "admin_password_required");
  if (!has_password && document.password_enabled && !current_usable) {
    co_return admin_http::error_response(400, "admin_password_required");
  }
  const bool new_configured = document.password_enabled && (has_password || credential_stored);
  if (document.exposure == AdminExposure::External && !new_configured) {
    co_return admin_http::error_response(400, "external_admin_password_required");
  }

  std::optional<StoredAdminCredential> credential;
  bool password_unchanged = false;
  if (has_password) {
    auto build = [username = document.username, password = protocol::SecretBytes::take_from(document.password),
                  stored = std::move((*loaded)->credential)] { return build_admin_credential(username, password, stored); };
    auto built = co_await admin_http::run_store_job(std::move(build));
    if (!built) co_return unavailable();
    if (!*built) {
      if (built->error() == BuildRefusal::UsernameInvalid) co_return admin_http::error_response(400, "admin_username_invalid");
      if (built->error() == BuildRefusal::PasswordInvalid) co_return admin_http::error_response(400, "admin_password_invalid");
      co_return unavailable();
    }
    credential = std::move(**built);
    password_unchanged = !credential.has_value();
  }
  const bool credential_after = credential_stored || credential.has_value();
  const std::string actor = admin->actor();

  auto save = [database = state->database, new_configured, exposure = document.exposure, credential, actor] {
    return admin_auth::run_admin_access_save_task(database, new_configured, exposure, credential, actor);
  };
  auto saved = co_await admin_http::run_store_job(std::move(save));
  if (!saved || !*saved) co_return unavailable();
  const auto& result = **saved;
  const bool required = result.password_requested && result.credentials_stored;
  apply_admin_access_policy(*state->access, required, result.effective_exposure.value_or(AdminExposure::Loopback));

  co_await admin_session_auth::record_admin_audit(state->audit, *admin, "admin.access.update", "admin-access",
                                                  admin_session_auth::AuditOutcome::Success);
  co_return view_reply(document.exposure, new_configured && credential_after, *state->access, password_unchanged);
}

}  // namespace

bool is_acceptable_admin_password(std::string_view password) {
  if (password.empty() || password.size() > kMaxAdminPasswordBytes) return false;
  for (std::size_t pos = 0; pos < password.size();) {
    const std::int32_t c = encoding::next_code_point(password, pos);
    if (c == encoding::kInvalidUtf8 || c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

admin_http::Router admin_access_router(AdminAccessState state) {
  auto shared = std::make_shared<const AdminAccessState>(std::move(state));
  admin_http::Router router;
  router.route(kRouteAdminAccess, "GET", [shared](AdminRequest request) { return get_admin_access(shared, std::move(request)); });
  router.route(kRouteAdminAccess, "PUT", [shared](AdminRequest request) { return put_admin_access(shared, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_access_settings
