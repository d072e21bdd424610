#pragma once
// Where a browser request says it comes from, checked against the administration listener:
// the Origin header of state-changing requests (scheme, host and port must name the listener,
// so another site cannot drive the console), and the Host header of the loopback bypass (an IP
// literal or "localhost" only, so a DNS-rebinding page cannot reach it). Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/peer_address.hpp"

namespace korvane::admin_session_auth {

// scheme "://" host-or-[IPv6] [":" port]; nothing else (no path, user or query).
struct ParsedOrigin {
  std::string scheme;     // as written
  std::string host;       // without the brackets of an IPv6 literal
  std::string authority;  // host and port as written
  std::optional<std::uint16_t> port;
};
std::optional<ParsedOrigin> parse_origin(std::string_view text);

// Tab and 0x20..0x7E only.
bool is_visible_text(std::string_view text);

// Equal texts when ASCII letters are compared without case (header values and host names).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Whether the request's Origin names the listener at `bind`. `https_host_names` is given only
// for a request that came over HTTPS.
bool origin_matches_listener(const admin_http::HeaderFields& headers, const admin_http::AdminSocketAddress& bind,
                             bool secure, std::optional<std::span<const std::string>> https_host_names);

// The bypass's Host rule: no Host, or a host part that is "localhost" (any case) or an IP
// address.
bool host_is_literal_or_localhost(std::optional<std::string_view> host);

}  // namespace korvane::admin_session_auth
