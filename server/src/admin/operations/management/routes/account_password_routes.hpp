#pragma once
// The console's password routes for registered accounts: PUT /api/v1/admin/users/{id}/password
// (set a new password, or clear it with an empty one so that the next login sets it), and GET
// and PUT /api/v1/admin/settings/generated-password (the switch for passwords the server derives
// for accounts registered without one, and the secret they are derived from). Every handler
// acts for the request's administrator (a bare 401 without one), and every administrator acts at
// level Console. Store work runs on the blocking pool. No password or secret reaches a reply, an
// audit record or a log line.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/access/session_auth/admin_audit.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_management {

inline constexpr std::string_view kRouteUserPassword = "/api/v1/admin/users/{id}/password";
inline constexpr std::string_view kRouteGeneratedPassword = "/api/v1/admin/settings/generated-password";

struct AccountPasswordState {
  std::optional<db::MainDatabase> database;  // none: every route answers its 503
  admin_session_auth::AdminAuditContext audit;
  // Told, on the blocking thread that stored it, the id of every account whose password was set
  // or cleared; may be empty.
  std::function<void(const accounts::AccountId&)> account_changed;
};

// PUT of a user's password: 400 {"error":"invalid_user_id"} for an id that is not a UUID
// (nothing audited); then, audited as "admin.password.change" (or ".clear" for an empty
// password) under the account's user name: 200 "ok", 400 "invalid_password" (a control
// character or more than 1024 bytes), 403 "not_permitted" (an account above the actor's level),
// 404 "unknown_user" (each as {"result":word}), or 503 {"error":"password_change_unavailable"}.
// Setting or clearing drops the account's pending temporary password.
admin_http::Router user_password_router(std::shared_ptr<const AccountPasswordState> state);

// GET and PUT of the generated-password settings: {"enabled":B,"secretConfigured":B}. A PUT
// stores the switch, then a non-empty `secret` text (at least 16 characters, else 400
// {"error":"invalid_generated_password_secret"} before anything is stored) as the new secret;
// each step is audited as "admin.password.generated.settings" with the target "settings" or
// "secret". A store that fails answers 503 {"error":"generated_password_unavailable"}.
admin_http::Router generated_password_router(std::shared_ptr<const AccountPasswordState> state);

}  // namespace korvane::admin_management
