#pragma once
// AAAA record removal: one DELETE per host on the IPv6 state's pending list, one line per host,
// the hosts that are done taken off the list (hosts queued meanwhile stay), and the run's result
// recorded as `lastDelete`. Rejected credentials halt the link; a rate-limited run holds the
// next removal back. Blocking; no lock is held while the requests run.

#include <cstdint>
#include <expected>
#include <string_view>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"

namespace korvane::dynvale_update {

// In code order 0 to 7.
enum class RemovalOutcome : std::uint8_t {
  Removed,
  NotPresent,
  BadCredentials,
  HostUnavailable,
  NotAvailable,
  RateLimited,
  Unreachable,
  Unexpected,
};

// "removed", "not_present", "bad_credentials", "host_unavailable", "not_available",
// "rate_limited", "unreachable", "unexpected".
std::string_view removal_word(RemovalOutcome outcome);

// With nothing pending: NotPresent, no request and no change.
[[nodiscard]] std::expected<RemovalOutcome, dynvale_client::DynvaleError> delete_pending_ipv6_hosts(
    const dynvale_account::DynvaleLink& link, std::int64_t now);

}  // namespace korvane::dynvale_update
