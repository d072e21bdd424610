#pragma once
// GET and PUT /api/v1/admin/settings/admin-access: the console's exposure and the
// administrator's credential. The PUT checks the pair of strings, builds a new credential
// (Argon2id) when a password is given, saves credential, policy and audit row in one
// transaction, and then moves the running access state (and the listener, when its address
// changes). Every store call and the hashing run on the blocking pool. No revision, no If-Match.

#include <memory>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/listener/lifecycle/admin_access_runtime.hpp"
#include "admin/access/session_auth/admin_audit.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_access_settings {

inline constexpr std::string_view kRouteAdminAccess = "/api/v1/admin/settings/admin-access";
inline constexpr std::string_view kUnavailable = "admin_access_settings_unavailable";
inline constexpr std::size_t kMaxAdminPasswordBytes = 1024;

struct AdminAccessState {
  db::MainDatabase database;
  std::shared_ptr<admin_lifecycle::AdminAccessRuntime> access;
  admin_session_auth::AdminAuditContext audit;
};

// 1 to 1024 bytes, no control character (U+0000 to U+001F, U+007F to U+009F).
bool is_acceptable_admin_password(std::string_view password);

admin_http::Router admin_access_router(AdminAccessState state);

}  // namespace korvane::admin_access_settings
