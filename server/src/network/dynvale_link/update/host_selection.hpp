#pragma once
// The console's work on the account's host names: the hosts the account holds at the service,
// the claim of a new name (joined to the selection at its end), and the selection itself, which
// replaces the hosts the link keeps up to date and the primary one, queues the AAAA records of
// hosts that leave it for removal, clears the update back-off and wakes the link task. Blocking;
// no lock is held while a request runs.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_update {

// The most hosts one link keeps up to date.
inline constexpr std::size_t kMostSelectedHosts = 20;

// The `fqdn` of every selected host, in stored order.
std::vector<std::string> selected_host_names(const dynvale_store::StoredLink& state);

// NotLinked without an account; a 401 halts the link with "badauth" while the account used is
// still the stored one. A listing stores nothing else.
[[nodiscard]] std::expected<dynvale_store::HostList, dynvale_client::DynvaleError> list_hosts(
    const dynvale_account::DynvaleLink& link);

// Every name normalised (the first that fails is Invalid), repeats dropped in order; more than
// 20 is Invalid. The stored primary stays while it is among the names, else the first name.
// The stored results of hosts that stay are kept and their halts cleared; the state's own
// results, halt and registration outcome are cleared. A failed removal run is a diagnostic line,
// not a failure.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> select_hosts(const dynvale_account::DynvaleLink& link,
                                                                            const std::vector<std::string>& names,
                                                                            std::int64_t now);

// Both texts trimmed and lower-cased; Invalid before any request for a label of 0 or more than
// 63 bytes, a domain of 0 or more than 253 bytes, or with 20 hosts already selected. Any answer
// but 201 goes through the reply mapping. Gives the created name, normalised, after it joined
// the selection read before the request.
[[nodiscard]] std::expected<std::string, dynvale_client::DynvaleError> claim_host(
    const dynvale_account::DynvaleLink& link, std::string_view hostname, std::string_view domain, std::int64_t now);

}  // namespace korvane::dynvale_update
