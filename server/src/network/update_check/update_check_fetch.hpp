#pragma once
// The update check over the network: one HTTPS GET of the check URL through the outgoing client
// (HTTPS only, no redirects; certificates verified; the whole request bounded by 15 seconds and
// the reply by a size limit) and the check itself with the program's identity. Blocking: the
// periodic update task runs it on the blocking pool. Shares nothing between calls but the
// endpoint read from the environment at start.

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

// The endpoint a check asks: the stored one, except that the build's own (the maker's service,
// which every new data root starts with) gives way to KORVANE_UPDATE_CHECK_ENDPOINT when that
// names an https:// endpoint at start; test servers point it at the loopback, as they point the
// Dynvale service there. An endpoint the operator saved is always asked as saved.
// `initialize_update_check_endpoint` reads the variable once, before any thread asks; another
// value is refused with "KORVANE_UPDATE_CHECK_DEGRADED error_id=endpoint-not-https".
void initialize_update_check_endpoint(std::ostream& diagnostics = std::cerr);
// `stored`, or `stand_in` when there is one and `stored` is the build's default endpoint.
std::string_view endpoint_to_ask(std::string_view stored, const std::optional<std::string>& stand_in);
// The same with the stand-in taken at start.
std::string_view endpoint_to_ask(std::string_view stored);

// request_update_check for endpoint_to_ask(endpoint) with this program's identity and
// fetch_update_document.
std::optional<AvailableRelease> check_for_update(std::string_view endpoint);

}  // namespace korvane::update_check
