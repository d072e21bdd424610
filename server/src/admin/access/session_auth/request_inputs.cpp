#include "admin/access/session_auth/request_inputs.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "admin/access/session_auth/origin_check.hpp"
#include "admin/listener/web/admin_session_cookie.hpp"
#include "ascii_case.hpp"

namespace korvane::admin_session_auth {

std::optional<std::string> session_cookie_of(const admin_http::AdminRequest& request) {
  std::vector<std::string_view> lines;
  for (const auto& [name, value] : request.headers.fields) {
    if (encoding::equal_ignoring_ascii_case(name, "cookie")) {
      lines.push_back(value);
    }
  }
  auto found = admin::find_admin_session_cookie(lines);
  if (!found) return std::nullopt;
  return found->expose().to_string();
}

std::optional<std::string> visible_host_of(const admin_http::AdminRequest& request) {
  const auto host = request.headers.find("host");
  if (!host || !is_visible_text(*host)) return std::nullopt;
  return std::string(*host);
}

bool origin_passes(const AdminAuthState& state, const admin_http::AdminRequest& request) {
  const auto access = state.access->read();
  if (request.peer.secure) {
    const auto names = state.https_host_names->read();
    return origin_matches_listener(request.headers, access.bind_address, true, std::span<const std::string>(names));
  }
  return origin_matches_listener(request.headers, access.bind_address, false, std::nullopt);
}

}  // namespace korvane::admin_session_auth
