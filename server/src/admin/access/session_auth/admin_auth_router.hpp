#pragma once
// The three sign-in routes (POST /api/v1/auth/login, GET /api/v1/auth/session, POST
// /api/v1/auth/logout) and the authentication layer in front of every admin route: it decides
// the request's administrator, refuses what may not pass (401, 403, 503 as ErrorBody), checks
// Origin and the CSRF header of state-changing requests, and keeps live event streams under
// their lease. The serve sequence calls build_admin_auth_router last, on the whole admin router.

#include <memory>
#include <string>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/access/session_auth/admin_auth_state.hpp"

namespace korvane::admin_session_auth {

inline constexpr std::string_view kRouteLogin = "/api/v1/auth/login";
inline constexpr std::string_view kRouteSession = "/api/v1/auth/session";
inline constexpr std::string_view kRouteLogout = "/api/v1/auth/logout";
inline constexpr std::string_view kCsrfHeader = "x-korvane-csrf";
inline constexpr std::string_view kSignOutCookie =
    "korvane_admin_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";

// "korvane_admin_session=<token>; Path=/; HttpOnly; SameSite=Strict; Max-Age=<s>" with
// "; Secure" over HTTPS; a Max-Age of 0 is written as 1.
std::string build_session_cookie(std::string_view token, std::chrono::seconds max_age, bool secure);

// The layer alone, for routers built in tests.
admin_http::AdminLayer admin_auth_layer(std::shared_ptr<const AdminAuthState> state);

// Adds the three routes to `router` and wraps it all, fallback included, in the layer. Call it
// after every other route is in.
admin_http::Router& build_admin_auth_router(admin_http::Router& router, std::shared_ptr<const AdminAuthState> state);

}  // namespace korvane::admin_session_auth
