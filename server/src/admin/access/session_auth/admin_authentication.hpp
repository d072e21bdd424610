#pragma once
// Who the administrator of a request is: a signed-in session (checked against the stored
// credential on the blocking pool) or the loopback bypass, which admits local requests without
// a password while the access policy requires none. Also the tests that live streams repeat
// while they run (the lease). Called by the authentication layer and the auth routes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/peer_address.hpp"
#include "admin/access/session_auth/admin_auth_state.hpp"
#include "rt/awaitable.hpp"

namespace korvane::admin_session_auth {

// Whether the peer may reach the console under the exposure: loopback admits 127.0.0.0/8 and
// ::1 (never an IPv4-mapped address), lan admits what is_lan_address admits, external everyone.
bool peer_within_exposure(AdminAccessExposure exposure, const bans::IpAddress& peer);

// While the console is open to the internet, a peer from outside the local network that came
// over plain HTTP would send the password and the cookie in clear: it gets the console's files
// and the session GET only. An address named in KORVANE_ADMIN_TEST_OUTSIDE_PEERS counts as
// outside whatever its class (for tests on hosts that have LAN addresses only).
bool is_outside_plain_http_peer(AdminAccessExposure exposure, const admin_http::AdminPeerAddress& peer);

// The administrator a request belongs to; no session for the loopback bypass.
struct AdminDecision {
  std::optional<AdminSession> session;
  admin_http::AdminSocketAddress peer;
  std::chrono::steady_clock::time_point last_revalidation;
  admin_http::AuthenticatedAdmin admin() const;
};

enum class AuthFailure : std::uint8_t {
  NotAuthenticated,  // 401 "admin_authentication_required"
  Unavailable,       // 503 "admin_authentication_unavailable"
};

inline constexpr std::string_view kAuthenticationRequired = "admin_authentication_required";
inline constexpr std::string_view kRequestForbidden = "admin_request_forbidden";
inline constexpr std::string_view kAuthenticationUnavailable = "admin_authentication_unavailable";

[[nodiscard]] rt::Awaitable<std::expected<AdminDecision, AuthFailure>> authenticate_admin_request(
    const AdminAuthState& state, std::optional<admin_http::AdminSocketAddress> peer,
    std::optional<std::string> cookie_value, std::optional<std::string> host);

// The stored credential re-read for a session: the generation it was read under, or
// NotAuthenticated when it is gone or has another password hash, Unavailable when the read
// failed, no gate permit was free at once, or the generation moved meanwhile.
[[nodiscard]] rt::Awaitable<std::expected<std::uint64_t, AuthFailure>> load_current_admin_credential(
    const AdminAuthState& state, Digest fingerprint);

// For live streams: the decision still holds under the running access policy (session active
// and unexpired, peer within the exposure, bypass only while no password is required and the
// exposure is not external); valid also asks that the session was checked under the current
// generation.
bool admin_lease_active(const AdminAuthState& state, const AdminDecision& decision);
bool admin_lease_valid(const AdminAuthState& state, const AdminDecision& decision);
// Re-reads the credential of a session decision; the bypass fails at once. A credential found
// gone ends the session everywhere; success records the revalidation in `decision`.
[[nodiscard]] rt::Awaitable<bool> revalidate_admin_lease(const AdminAuthState& state, AdminDecision& decision);

}  // namespace korvane::admin_session_auth
