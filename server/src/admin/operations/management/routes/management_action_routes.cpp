#include "admin/operations/management/routes/management_action_routes.hpp"

#include <fmt/format.h>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/field_error.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/management/ban_target_checks.hpp"
#include "admin/operations/management/routes/user_action_routes.hpp"
#include "admin/operations/request_documents/account_ban_documents.hpp"
#include "admin/operations/request_documents/add_ban_document.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "base/json/writer.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::AuthenticatedAdmin;
using admin_session_auth::AuditOutcome;
using State = std::shared_ptr<const ManagementActionState>;

constexpr std::string_view kAuditPasswordGenerated = "admin.password.generated";
constexpr std::string_view kAuditBanRemove = "admin.ban.remove";

// Registration takes User to Elite, a level change Leech to Elite; never the Console level.
constexpr std::uint8_t kLowestRegistrationLevel = 1;

AdminResponse ok_reply(int status) { return AdminResponse::json(status, "{\"ok\":true}"); }

AuditOutcome audit_outcome(RegisteredUserOutcome outcome) {
  switch (outcome) {
    case RegisteredUserOutcome::Success: return AuditOutcome::Success;
    case RegisteredUserOutcome::NotFound:
    case RegisteredUserOutcome::Rejected:
    case RegisteredUserOutcome::Refused: return AuditOutcome::Rejected;
    case RegisteredUserOutcome::Unavailable: break;
  }
  return AuditOutcome::Failure;
}

rt::Awaitable<AdminResponse> create_registered_user(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::CreateRegisteredUserDocument>(request);
  if (!document) co_return std::move(document.error());
  // The password leaves the document at once; the document's copy is wiped.
  auto password = protocol::SecretBytes::take_from(document->password);
  if (document->level < kLowestRegistrationLevel || document->level > kHighestActionLevel) {
    co_return admin_http::error_response(400, "invalid_user_level");
  }
  RegisterUserResult result;
  if (state->backend) {
    const auto backend = backend_for_operator(state->backend, admin->actor());
    result = co_await backend->register_user(document->username, std::move(password), document->level);
  }
  if (result.refusal) {
    co_return admin_http::error_response(*result.refusal == RegistrationRefusal::NameTaken ? 409 : 400,
                                         error_id(*result.refusal));
  }
  if (result.password_refusal) {
    const bool too_short = result.password_refusal->rule == PasswordRule::MinLength;
    co_return admin_http::field_error_response(
        409, "registered_user_mutation_rejected",
        {"password", too_short ? "min-length" : "not-permitted",
         too_short ? std::optional(result.password_refusal->minimum) : std::nullopt, std::nullopt});
  }
  if (result.outcome != RegisteredUserOutcome::Success) {
    co_return registered_user_mutation_response(result.outcome, 201);
  }
  if (result.issued_password) {
    co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditPasswordGenerated,
                                                    document->username, AuditOutcome::Success);
  }
  json::Writer writer;
  writer.begin_object();
  writer.key("generatedPassword");
  if (result.issued_password) {
    writer.string(result.issued_password->expose().view());
  } else {
    writer.null();
  }
  writer.key("ok");
  writer.boolean(true);
  writer.end_object();
  auto body = writer.finish();
  if (!body) co_return registered_user_mutation_response(RegisteredUserOutcome::Unavailable, 201);
  co_return AdminResponse::json(201, std::move(*body));
}

rt::Awaitable<AdminResponse> change_registered_user_level(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  const auto id = path_user_id(request);
  if (!id) co_return id.error();
  auto document = admin_http::read_json_body<admin::RegisteredUserLevelDocument>(request);
  if (!document) co_return std::move(document.error());
  if (document->level > kHighestActionLevel) co_return admin_http::error_response(400, "invalid_user_level");
  const auto outcome = co_await apply_registered_user_level(*state, *admin, id->bytes, document->level);
  co_return registered_user_mutation_response(outcome, 200);
}

rt::Awaitable<AdminResponse> add_ban(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::AddBanDocument>(request);
  if (!document) co_return std::move(document.error());
  auto ban = validate_add_ban(*document);
  if (!ban) co_return admin_http::error_response(400, error_id(ban.error()));
  AddBanOutcome outcome = AddBanOutcome::Unavailable;
  if (state->backend) {
    const auto backend = backend_for_operator(state->backend, admin->actor());
    outcome = co_await backend->add_ban_entry(ban->target, ban->duration_secs, ban->reason);
  }
  const AuditOutcome audited = outcome == AddBanOutcome::Success       ? AuditOutcome::Success
                               : outcome == AddBanOutcome::Unavailable ? AuditOutcome::Failure
                                                                       : AuditOutcome::Rejected;
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditBanAdd, ban->target, audited);
  switch (outcome) {
    case AddBanOutcome::Success: co_return ok_reply(201);
    case AddBanOutcome::DurationRefused: co_return admin_http::error_response(400, "invalid_ban_duration");
    case AddBanOutcome::BanExists: co_return admin_http::error_response(409, "ban_exists");
    case AddBanOutcome::TargetRefused: co_return admin_http::error_response(400, "invalid_ban_target");
    case AddBanOutcome::Unavailable: break;
  }
  co_return admin_http::error_response(503, "ban_unavailable");
}

rt::Awaitable<AdminResponse> remove_ban(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::UnbanDocument>(request);
  if (!document) co_return std::move(document.error());
  auto target = build_ban_target(document->username, document->ip_address);
  if (!target) co_return admin_http::error_response(400, "invalid_ban_target");
  RemoveBanOutcome outcome = RemoveBanOutcome::Unavailable;
  if (state->backend) {
    const auto backend = backend_for_operator(state->backend, admin->actor());
    outcome = co_await backend->remove_ban_entry(*target, std::move(document->reason));
  }
  const AuditOutcome audited = outcome == RemoveBanOutcome::Success    ? AuditOutcome::Success
                               : outcome == RemoveBanOutcome::NotFound ? AuditOutcome::Rejected
                                                                       : AuditOutcome::Failure;
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditBanRemove, *target, audited);
  switch (outcome) {
    case RemoveBanOutcome::Success: co_return ok_reply(200);
    case RemoveBanOutcome::NotFound: co_return admin_http::error_response(404, "ban_not_found");
    case RemoveBanOutcome::Unavailable: break;
  }
  co_return admin_http::error_response(503, "ban_removal_unavailable");
}

}  // namespace

std::expected<admin::Uuid, AdminResponse> path_user_id(const AdminRequest& request) {
  const std::string_view text = request.path_params.empty() ? std::string_view() : request.path_params.front();
  auto id = admin::parse_uuid(text);
  if (!id) {
    return std::unexpected(admin_http::plain_text_response(
        400, fmt::format("Invalid URL: {}{}", admin::kUuidParseFailedPrefix, id.error())));
  }
  return *id;
}

rt::Awaitable<std::expected<std::string, RegisteredUserOutcome>> lookup_registered_username(
    const ManagementActionState& state, const std::array<std::uint8_t, 16>& id) {
  using Answer = std::expected<std::string, RegisteredUserOutcome>;
  if (!state.database) co_return Answer(std::unexpect, RegisteredUserOutcome::Unavailable);
  auto job = [database = *state.database, id] { return accounts::find_registered_username_by_id(database, id); };
  auto found = co_await admin_http::run_store_job(std::move(job));
  if (!found || !*found) co_return Answer(std::unexpect, RegisteredUserOutcome::Unavailable);
  if (!**found) co_return Answer(std::unexpect, RegisteredUserOutcome::NotFound);
  co_return std::move(***found);
}

AdminResponse registered_user_mutation_response(RegisteredUserOutcome outcome, int success_status) {
  switch (outcome) {
    case RegisteredUserOutcome::Success: return ok_reply(success_status);
    case RegisteredUserOutcome::NotFound: return admin_http::error_response(404, "registered_user_not_found");
    case RegisteredUserOutcome::Rejected: return admin_http::error_response(409, "registered_user_mutation_rejected");
    case RegisteredUserOutcome::Refused:
    case RegisteredUserOutcome::Unavailable: break;
  }
  return admin_http::error_response(503, "registered_user_mutation_unavailable");
}

rt::Awaitable<RegisteredUserOutcome> apply_registered_user_level(const ManagementActionState& state,
                                                                 const AuthenticatedAdmin& admin,
                                                                 const std::array<std::uint8_t, 16>& id,
                                                                 std::uint8_t level) {
  auto looking = lookup_registered_username(state, id);
  auto found = co_await std::move(looking);
  if (!found) co_return found.error();
  std::string name = std::move(*found);
  RegisteredUserOutcome outcome = RegisteredUserOutcome::Unavailable;
  if (state.backend) {
    const auto backend = backend_for_operator(state.backend, admin.actor());
    outcome = co_await backend->set_user_level(name, level);
  }
  co_await admin_session_auth::record_admin_audit(state.audit, admin, kAuditUserLevel,
                                                  fmt::format("{} {}", name, level), audit_outcome(outcome));
  co_return outcome;
}

admin_http::Router management_action_router(State state) {
  admin_http::Router router;
  router.route(kRouteRegisteredUsers, "POST",
               [state](AdminRequest request) { return create_registered_user(state, std::move(request)); });
  router.route(kRouteRegisteredUserLevel, "PUT",
               [state](AdminRequest request) { return change_registered_user_level(state, std::move(request)); });
  router.route(kRouteBans, "POST", [state](AdminRequest request) { return add_ban(state, std::move(request)); });
  router.route(kRouteUnban, "POST", [state](AdminRequest request) { return remove_ban(state, std::move(request)); });
  mount_user_action_routes(router, state);
  return router;
}

}  // namespace korvane::admin_management
