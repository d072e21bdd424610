#include "admin/operations/management/routes/account_password_routes.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/request_documents/password_documents.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "base/json/writer.hpp"
#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/accounts/credentials/generated_password_settings.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using PasswordState = std::shared_ptr<const AccountPasswordState>;

constexpr std::string_view kAuditPasswordChange = "admin.password.change";
constexpr std::string_view kAuditPasswordClear = "admin.password.clear";
constexpr std::string_view kAuditGeneratedSettings = "admin.password.generated.settings";

// There is one administrator role, and it acts at level Console.
constexpr std::uint8_t kAdministratorLevel = 5;

enum class PasswordChange : std::uint8_t { Ok, InvalidPassword, NotPermitted, UnknownUser, Unavailable };

struct PasswordChangeAnswer {
  int status;
  std::string_view word;
  AuditOutcome audited;
};

PasswordChangeAnswer password_change_answer(PasswordChange change) {
  switch (change) {
    case PasswordChange::Ok: return {200, "ok", AuditOutcome::Success};
    case PasswordChange::InvalidPassword: return {400, "invalid_password", AuditOutcome::Rejected};
    case PasswordChange::NotPermitted: return {403, "not_permitted", AuditOutcome::Rejected};
    case PasswordChange::UnknownUser: return {404, "unknown_user", AuditOutcome::Rejected};
    case PasswordChange::Unavailable: break;
  }
  return {503, "", AuditOutcome::Failure};
}

AdminResponse result_reply(int status, std::string_view word) {
  json::Writer writer;
  writer.begin_object();
  writer.key("result");
  writer.string(word);
  writer.end_object();
  return AdminResponse::json(status, writer.finish().value_or(std::string()));
}

// Blocking: the level check, then the set (the password rule first) or the clear.
PasswordChange change_password(const db::MainDatabase& database, const accounts::AccountId& id,
                               const protocol::SecretBytes& password, const std::string& actor) {
  auto level = accounts::read_account_level(database, id);
  if (!level) return PasswordChange::Unavailable;
  if (!*level) return PasswordChange::UnknownUser;
  if (**level > kAdministratorLevel) return PasswordChange::NotPermitted;
  const std::string_view text = password.expose().view();
  if (!text.empty() && !accounts::check_password_rule(text)) return PasswordChange::InvalidPassword;
  auto written = text.empty() ? accounts::clear_account_password(database, id, actor)
                              : accounts::set_account_password(database, id, text, actor);
  if (written) return PasswordChange::Ok;
  switch (written.error().kind()) {
    case db::StoreErrorKind::AccountNotFound: return PasswordChange::UnknownUser;
    case db::StoreErrorKind::InvalidPassword: return PasswordChange::InvalidPassword;
    default: return PasswordChange::Unavailable;
  }
}

rt::Awaitable<AdminResponse> put_user_password(PasswordState state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  const std::string target = request.path_params.empty() ? std::string() : request.path_params.front();
  const auto id = admin::parse_uuid(target);
  if (!id) co_return admin_http::error_response(400, "invalid_user_id");
  auto document = admin_http::read_json_body<admin::PasswordDocument>(request);
  if (!document) co_return std::move(document.error());
  const std::string_view action = document->password.empty() ? kAuditPasswordClear : kAuditPasswordChange;
  if (!state->database) co_return admin_http::error_response(503, "password_change_unavailable");

  auto job = [database = *state->database, id = id->bytes, password = std::move(document->password),
              actor = admin->actor(), changed = state->account_changed] {
    const PasswordChange change = change_password(database, id, password, actor);
    if (change == PasswordChange::Ok && changed) changed(id);
    return change;
  };
  const auto ran = co_await admin_http::run_store_job(std::move(job));
  const PasswordChange change = ran ? *ran : PasswordChange::Unavailable;
  const PasswordChangeAnswer answer = password_change_answer(change);
  // The audit names the account as it is now (the id as the path gave it without one).
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, action, target, answer.audited);
  if (change == PasswordChange::Unavailable) co_return admin_http::error_response(503, "password_change_unavailable");
  co_return result_reply(answer.status, answer.word);
}

AdminResponse generated_password_unavailable_reply() {
  return admin_http::error_response(503, "generated_password_unavailable");
}

AdminResponse generated_password_reply(bool enabled, bool secret_configured) {
  json::Writer writer;
  writer.begin_object();
  writer.key("enabled");
  writer.boolean(enabled);
  writer.key("secretConfigured");
  writer.boolean(secret_configured);
  writer.end_object();
  auto body = writer.finish();
  if (!body) return generated_password_unavailable_reply();
  return AdminResponse::json(200, std::move(*body));
}

// Counted in characters: every byte that does not continue a UTF-8 sequence starts one.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

rt::Awaitable<AdminResponse> get_generated_password(PasswordState state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  if (!state->database) co_return generated_password_unavailable_reply();
  auto job = [database = *state->database]() -> std::optional<std::pair<bool, bool>> {
    auto enabled = accounts::generated_passwords_enabled(database);
    if (!enabled) return std::nullopt;
    const auto exists = accounts::generated_password_settings_exist(database);
    return std::pair(*enabled, exists && *exists);
  };
  const auto read = co_await admin_http::run_store_job(std::move(job));
  if (!read || !*read) co_return generated_password_unavailable_reply();
  co_return generated_password_reply((*read)->first, (*read)->second);
}

// How far a PUT got.
enum class GeneratedPasswordSave : std::uint8_t { SwitchFailed, SecretFailed, SecretStored, SwitchStored };

struct GeneratedPasswordSaved {
  GeneratedPasswordSave step = GeneratedPasswordSave::SwitchFailed;
  bool secret_configured = false;
};

GeneratedPasswordSaved save_generated_password(const db::MainDatabase& database, bool enabled,
                                               const protocol::SecretBytes& secret_text) {
  if (!accounts::set_generated_passwords_enabled(database, enabled)) return {};
  GeneratedPasswordSaved saved{GeneratedPasswordSave::SwitchStored};
  if (!secret_text.empty()) {
    auto secret = accounts::derive_password_secret(secret_text.expose().view());
    const auto view = secret ? secret->expose().view() : std::string_view();
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
    saved.step = secret && accounts::replace_generated_password_secret(database, bytes)
                     ? GeneratedPasswordSave::SecretStored
                     : GeneratedPasswordSave::SecretFailed;
  }
  const auto exists = accounts::generated_password_settings_exist(database);
  saved.secret_configured = exists && *exists;
  return saved;
}

rt::Awaitable<AdminResponse> put_generated_password(PasswordState state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::GeneratedPasswordDocument>(request);
  if (!document) co_return std::move(document.error());
  // A short secret text would let one known password give the secret away.
  if (!document->secret.empty() &&
      character_count(document->secret.expose().view()) < accounts::kMinimumSecretTextCharacters) {
    co_return admin_http::error_response(400, "invalid_generated_password_secret");
  }
  if (!state->database) co_return generated_password_unavailable_reply();
  const bool enabled = document->enabled;
  auto job = [database = *state->database, enabled, secret = std::move(document->secret)] {
    return save_generated_password(database, enabled, secret);
  };
  const auto ran = co_await admin_http::run_store_job(std::move(job));
  const GeneratedPasswordSaved saved = ran ? *ran : GeneratedPasswordSaved{};
  auto audit = [&](std::string target, AuditOutcome outcome) {
    return admin_session_auth::record_admin_audit(state->audit, *admin, kAuditGeneratedSettings, std::move(target),
                                                  outcome);
  };
  switch (saved.step) {
    case GeneratedPasswordSave::SwitchFailed:
      co_await audit("settings", AuditOutcome::Failure);
      co_return generated_password_unavailable_reply();
    case GeneratedPasswordSave::SecretFailed:
      co_await audit("secret", AuditOutcome::Failure);
      co_return generated_password_unavailable_reply();
    case GeneratedPasswordSave::SecretStored:
      co_await audit("secret", AuditOutcome::Success);
      break;
    case GeneratedPasswordSave::SwitchStored: break;
  }
  co_await audit("settings", AuditOutcome::Success);
  co_return generated_password_reply(enabled, saved.secret_configured);
}

}  // namespace

admin_http::Router user_password_router(PasswordState state) {
  admin_http::Router router;
  router.route(kRouteUserPassword, "PUT",
               [state](AdminRequest request) { return put_user_password(state, std::move(request)); });
  return router;
}

admin_http::Router generated_password_router(PasswordState state) {
  admin_http::Router router;
  router.route(kRouteGeneratedPassword, "GET",
               [state](AdminRequest request) { return get_generated_password(state, std::move(request)); });
  router.route(kRouteGeneratedPassword, "PUT",
               [state](AdminRequest request) { return put_generated_password(state, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_management
