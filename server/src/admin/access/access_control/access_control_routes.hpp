#pragma once
// The access-control rules of client logins as the console edits them: GET and POST
// /api/v1/admin/access-control/rules, POST and DELETE /api/v1/admin/access-control/rules/{id}.
// Every handler acts for the request's administrator; each store call runs on the blocking pool,
// and a failed or lost job is answered 503 "access_control_unavailable". Changes are audited
// as "admin.access_control.update".

#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/access/session_auth/admin_audit.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_access_control {

inline constexpr std::string_view kRouteRules = "/api/v1/admin/access-control/rules";
inline constexpr std::string_view kRouteRule = "/api/v1/admin/access-control/rules/{id}";
inline constexpr std::string_view kAuditAction = "admin.access_control.update";

struct AccessControlState {
  db::MainDatabase database;
  admin_session_auth::AdminAuditContext audit;
};

admin_http::Router access_control_router(AccessControlState state);

}  // namespace korvane::admin_access_control
