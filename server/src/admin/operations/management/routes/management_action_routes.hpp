#pragma once
// The console's four account and ban actions: POST /api/v1/admin/users/registered (register a
// user), PUT /api/v1/admin/users/registered/{id}/level, POST /api/v1/admin/bans and POST
// /api/v1/admin/bans/unban. Each acts for the request's administrator (a bare 401 without one),
// reads and checks its body before the backend is called (a refusal changes nothing and is not
// audited), maps the backend's outcome to its status and records the audit entry. An issued
// password goes back in the registration reply only; it is never logged or audited.

#include <array>
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/router.hpp"
#include "admin/operations/management/management_backend.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "admin/access/session_auth/admin_audit.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_management {

inline constexpr std::string_view kRouteRegisteredUsers = "/api/v1/admin/users/registered";
inline constexpr std::string_view kRouteRegisteredUserLevel = "/api/v1/admin/users/registered/{id}/level";
inline constexpr std::string_view kRouteBans = "/api/v1/admin/bans";
inline constexpr std::string_view kRouteUnban = "/api/v1/admin/bans/unban";

// The audit actions of the account and user changes.
inline constexpr std::string_view kAuditBanAdd = "admin.ban.add";
inline constexpr std::string_view kAuditUserLevel = "admin.user.level";

// The highest level an action sets: Elite; the Console level is never set here.
inline constexpr std::uint8_t kHighestActionLevel = 4;

struct ManagementActionState {
  std::shared_ptr<AdminManagementBackend> backend;  // none: every action is unavailable
  std::optional<db::MainDatabase> database;          // resolves account ids; none: unavailable
  admin_session_auth::AdminAuditContext audit;
};

// The four routes and the user actions of user_action_routes.hpp; the management router mounts
// them beside its own.
admin_http::Router management_action_router(std::shared_ptr<const ManagementActionState> state);

// success: `success_status` {"ok":true}; not found 404 "registered_user_not_found"; rejected 409
// "registered_user_mutation_rejected"; refused or unavailable 503
// "registered_user_mutation_unavailable".
admin_http::AdminResponse registered_user_mutation_response(RegisteredUserOutcome outcome, int success_status);

// The path's id as the framework refuses a segment it cannot read (400, plain text).
[[nodiscard]] std::expected<admin::Uuid, admin_http::AdminResponse> path_user_id(const admin_http::AdminRequest& request);

// The user name of the present account with the id, read on the blocking pool: NotFound without
// one, Unavailable when the store (or the job) fails.
rt::Awaitable<std::expected<std::string, RegisteredUserOutcome>> lookup_registered_username(
    const ManagementActionState& state, const std::array<std::uint8_t, 16>& id);

// Resolves the account of the id on the blocking pool (a failed or lost lookup is unavailable,
// no account is not found; neither is audited), then sets its level and records
// "admin.user.level" with "<name> <level>".
rt::Awaitable<RegisteredUserOutcome> apply_registered_user_level(const ManagementActionState& state,
                                                                 const admin_http::AuthenticatedAdmin& admin,
                                                                 const std::array<std::uint8_t, 16>& id,
                                                                 std::uint8_t level);

}  // namespace korvane::admin_management
