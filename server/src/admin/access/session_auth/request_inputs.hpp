#pragma once
// What the authentication reads from a request: the session cookie's value, a Host header of
// visible text, and whether its Origin names the running listener. Pure but for the read locks
// of the access state and the HTTPS host names.

#include <optional>
#include <string>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/access/session_auth/admin_auth_state.hpp"

namespace korvane::admin_session_auth {

std::optional<std::string> session_cookie_of(const admin_http::AdminRequest& request);
std::optional<std::string> visible_host_of(const admin_http::AdminRequest& request);
// origin_matches_listener against the running bind address, with the HTTPS host names for a
// request that came over HTTPS.
bool origin_passes(const AdminAuthState& state, const admin_http::AdminRequest& request);

}  // namespace korvane::admin_session_auth
