#include "admin/operations/password_recovery/password_recovery_routes.hpp"

#include <chrono>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/password_recovery/password_reissue_worker.hpp"
#include "admin/operations/request_documents/mail_documents.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "base/json/writer.hpp"
#include "name_key.hpp"
#include "settings/smtp/mail_address.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"

namespace korvane::admin_password_recovery {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;

constexpr std::string_view kAddressAction = "admin.recovery_email.update";
constexpr std::string_view kReissueAction = "admin.password.reissue.mailed";

AdminResponse recovery_error_response(int status, std::string_view error_id) {
  return admin_http::error_response(status, error_id);
}
AdminResponse unavailable() { return recovery_error_response(503, "password_recovery_unavailable"); }

AdminResponse address_reply(const std::optional<std::string>& address) {
  json::Writer writer;
  writer.begin_object();
  writer.key("address");
  if (address) {
    writer.string(*address);
  } else {
    writer.null();
  }
  writer.end_object();
  auto body = writer.finish();
  if (!body) return unavailable();
  return AdminResponse::json(200, std::move(*body));
}

std::string path_id(const AdminRequest& request) {
  return request.path_params.empty() ? std::string() : request.path_params.front();
}

std::optional<accounts::AccountId> parse_user_id(const std::string& text) {
  auto id = admin::parse_uuid(text);
  if (!id) return std::nullopt;
  return id->bytes;
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// The path's account id; an id that does not parse is audited under `action` as rejected and
// answered 400 "invalid_user_id".
rt::Awaitable<std::expected<accounts::AccountId, AdminResponse>> audited_user_id(
    const PasswordRecoveryState& state, const admin_http::AuthenticatedAdmin& admin, const std::string& target,
    std::string_view action) {
  const auto id = parse_user_id(target);
  if (id) co_return *id;
  co_await admin_session_auth::record_admin_audit(state.audit, admin, action, target, AuditOutcome::Rejected);
  co_return std::unexpected(recovery_error_response(400, "invalid_user_id"));
}

rt::Awaitable<AdminResponse> get_recovery_email(std::shared_ptr<const PasswordRecoveryState> state,
                                                AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  const auto id = parse_user_id(path_id(request));
  if (!id) co_return recovery_error_response(400, "invalid_user_id");
  auto job = [database = state->database, id = *id] { return accounts::read_recovery_email(database, id); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return unavailable();
  co_return address_reply(**loaded);
}

rt::Awaitable<AdminResponse> put_recovery_email(std::shared_ptr<const PasswordRecoveryState> state,
                                                AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<admin::RecoveryEmailDocument>(request);
  if (!body) co_return std::move(body.error());
  const std::string target = path_id(request);
  auto audit = [&](AuditOutcome outcome) {
    return admin_session_auth::record_admin_audit(state->audit, *admin, kAddressAction, target, outcome);
  };
  const auto id = co_await audited_user_id(*state, *admin, target, kAddressAction);
  if (!id) co_return id.error();
  auto address = smtp_settings_store::validate_mail_address(body->address);
  if (!address) {
    co_await audit(AuditOutcome::Rejected);
    co_return recovery_error_response(400, "invalid_recovery_email");
  }
  auto job = [database = state->database, id = *id, address = *address, actor = admin->actor()] {
    return accounts::save_recovery_email(database, id, address, actor);
  };
  auto saved = co_await admin_http::run_store_job(std::move(job));
  if (saved && !*saved && saved->error().kind() == db::StoreErrorKind::AccountNotFound) {
    co_await audit(AuditOutcome::Rejected);
    co_return recovery_error_response(404, "account_not_found");
  }
  if (!saved || !*saved) {
    co_await audit(AuditOutcome::Failure);
    co_return unavailable();
  }
  co_await audit(AuditOutcome::Success);
  co_return address_reply(*address);
}

rt::Awaitable<AdminResponse> delete_recovery_email(std::shared_ptr<const PasswordRecoveryState> state,
                                                   AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  const std::string target = path_id(request);
  const auto id = co_await audited_user_id(*state, *admin, target, kAddressAction);
  if (!id) co_return id.error();
  auto job = [database = state->database, id = *id] { return accounts::delete_recovery_email(database, id); };
  auto removed = co_await admin_http::run_store_job(std::move(job));
  const bool ok = removed && *removed;
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAddressAction, target,
                                                  ok ? AuditOutcome::Success : AuditOutcome::Failure);
  if (!ok) co_return unavailable();
  co_return address_reply(std::nullopt);
}

rt::Awaitable<AdminResponse> reissue_password(std::shared_ptr<const PasswordRecoveryState> state,
                                              AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  const std::string target = path_id(request);
  const auto id = co_await audited_user_id(*state, *admin, target, kReissueAction);
  if (!id) co_return id.error();
  auto job = [state, id = *id, actor = admin->actor(),
              now = unix_now()]() -> std::optional<std::expected<ReissueOutcome, ReissueAborted>> {
    auto name = accounts::find_registered_username_by_id(state->database, id);
    if (!name) return std::nullopt;
    if (!*name) return ReissueOutcome::UnknownTarget;
    auto sent = send_password_reissue(ReissueRequest{.database = state->database,
                                                     .transport = state->transport,
                                                     .actor = actor,
                                                     .name_key = encoding::lowercase_chars(**name),
                                                     .locale = state->mail_locale,
                                                     .now = now});
    if (sent && *sent == ReissueOutcome::Issued && state->password_issued) state->password_issued(**name);
    return sent;
  };
  auto ran = co_await admin_http::run_store_job(std::move(job));
  if (!ran || !*ran || !**ran) {
    co_await admin_session_auth::record_admin_audit(state->audit, *admin, kReissueAction, target,
                                                    AuditOutcome::Failure);
    co_return unavailable();
  }
  const ReissueOutcome outcome = ***ran;
  AuditOutcome audited = AuditOutcome::Rejected;
  if (outcome == ReissueOutcome::Issued) audited = AuditOutcome::Success;
  if (outcome == ReissueOutcome::SendFailed || outcome == ReissueOutcome::NotCommitted) audited = AuditOutcome::Failure;
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kReissueAction, target, audited);
  json::Writer writer;
  writer.begin_object();
  writer.key("result");
  writer.string(reissue_outcome_word(outcome));
  writer.end_object();
  co_return AdminResponse::json(reissue_outcome_status(outcome), writer.finish().value_or(std::string()));
}

}  // namespace

admin_http::Router password_recovery_routes(PasswordRecoveryState state) {
  auto shared = std::make_shared<const PasswordRecoveryState>(std::move(state));
  admin_http::Router router;
  router.route(kRecoveryEmailPath, "GET",
               [shared](AdminRequest request) { return get_recovery_email(shared, std::move(request)); });
  router.route(kRecoveryEmailPath, "PUT",
               [shared](AdminRequest request) { return put_recovery_email(shared, std::move(request)); });
  router.route(kRecoveryEmailPath, "DELETE",
               [shared](AdminRequest request) { return delete_recovery_email(shared, std::move(request)); });
  router.route(kPasswordReissuePath, "POST",
               [shared](AdminRequest request) { return reissue_password(shared, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_password_recovery
