#pragma once
// What the console asks the service before a host is claimed, needing no account: the domains a
// host name can be claimed under with the rule for its label, and whether a label is still free
// under a domain. Nothing is stored or logged. Blocking (one request each); no lock is taken.

#include <expected>
#include <string_view>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_account {

inline constexpr std::size_t kLongestLabel = 63;
inline constexpr std::size_t kLongestDomain = 253;

// The domains in the service's order and its label rule; a 200 body that does not read as the
// domain list is Unexpected.
[[nodiscard]] std::expected<dynvale_store::DomainList, dynvale_client::DynvaleError> list_domains(
    const DynvaleLink& link);

// Both texts trimmed (letter case kept); Invalid before any request for a name of 0 or more than
// 63 bytes or a domain of 0 or more than 253 bytes.
[[nodiscard]] std::expected<dynvale_store::Availability, dynvale_client::DynvaleError> check_availability(
    const DynvaleLink& link, std::string_view name, std::string_view domain);

}  // namespace korvane::dynvale_account
