#pragma once
// The update check over the network: one HTTPS GET of the check URL through the outgoing client
// (HTTPS only, no redirects; certificates verified; the whole request bounded by 15 seconds and
// the reply by a size limit) and the check itself with the program's identity. Blocking: the
// periodic update task runs it on the blocking pool. Shares nothing between calls.

#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "network/update_check/update_check_request.hpp"

namespace korvane::update_check {

// The identity every check sends.
inline constexpr std::string_view kUpdateCheckProduct = "korvane-server";
inline constexpr std::string_view kUpdateCheckOs = "linux";
inline constexpr std::string_view kUpdateCheckArch = "x86_64";

inline constexpr long kUpdateCheckTimeoutMillis = 15000;
// A reply body beyond this is not read: the service's answer is a few hundred bytes.
inline constexpr std::size_t kMaxUpdateReplyBytes = 1 << 20;

// The reply body of a GET of `url`. A URL that does not begin with "https://" is refused before
// any connection with "KORVANE_UPDATE_CHECK_REJECTED not-https"; a failed request (no
// connection, TLS, time-out, any status but 2xx, redirects included) writes
// "KORVANE_UPDATE_CHECK_DEGRADED error=<client's text>"; a body that cannot be read as text
// (too large, not UTF-8) gives none silently.
std::optional<std::string> fetch_update_document(std::string_view url,
                                                 std::ostream& diagnostics = std::cerr);

// request_update_check for the endpoint with this program's identity and fetch_update_document.
std::optional<AvailableRelease> check_for_update(std::string_view endpoint);

}  // namespace korvane::update_check
