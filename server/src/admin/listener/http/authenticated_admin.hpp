#pragma once
// The administrator of one request, as the authentication layer admitted it: a signed-in
// session's user name, or the loopback bypass (no name). The layer puts it into the request's
// own extensions; a handler that acts for an administrator takes it first and answers a bare
// 401 when it is missing. Pure.

#include <optional>
#include <string>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"

namespace korvane::admin_http {

// The actor of audited actions taken through the loopback bypass.
inline constexpr std::string_view kLoopbackActor = "loopback-admin";

struct AuthenticatedAdmin {
  std::optional<std::string> user_name;  // none for the loopback bypass
  // The session's user name, or "loopback-admin".
  std::string actor() const { return user_name ? *user_name : std::string(kLoopbackActor); }
  friend bool operator==(const AuthenticatedAdmin&, const AuthenticatedAdmin&) = default;
};

// The administrator the layer admitted with this request; none without one.
inline std::optional<AuthenticatedAdmin> authenticated_admin(const AdminRequest& request) {
  if (auto admin = request.extension<const AuthenticatedAdmin>()) return *admin;
  return std::nullopt;
}

}  // namespace korvane::admin_http
