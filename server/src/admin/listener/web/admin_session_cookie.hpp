#pragma once
// Finding the administrator's session cookie in a request's Cookie header lines. Pure; the admin
// web layer calls it for every request it authenticates.

#include <optional>
#include <span>
#include <string_view>

#include "secret.hpp"

namespace korvane::admin {

inline constexpr std::string_view kAdminSessionCookieName = "korvane_admin_session";

// The value of the first korvane_admin_session cookie, searching the Cookie header values in
// header order. A line holding any byte other than a tab or 0x20..0x7E is skipped whole; each
// ';'-separated piece is trimmed and split at its first '='; the name must match exactly
// (case-sensitive, untrimmed) and the value is returned as it stands. The value is a session
// secret, so it is carried redacted.
std::optional<protocol::SecretBytes> find_admin_session_cookie(
    std::span<const std::string_view> cookie_lines);

}  // namespace korvane::admin
