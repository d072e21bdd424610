#pragma once
// The update pass, one cycle of the link's work: the public IPv4 address through the service,
// whether the IPv6 address may be published (local selection, external check, port check under
// the shared limit), the withdrawal and removal of AAAA records that must go, and, when due, one
// dyndns-style update for every host with its answer recorded. Periodic passes skip halted
// accounts and hosts and respect the retry-not-before time; a forced pass (the console's) does
// neither and checks IPv6 reachability again. Blocking; no lock is held during a request.

#include <cstdint>
#include <expected>
#include <optional>

#include "network/dynvale_link/update/link_services.hpp"
#include "network/dynvale_link/update/update_results.hpp"

namespace korvane::dynvale_update {

enum class PassKind : std::uint8_t { Periodic, Forced };

// The pass's outcome code, none when it did nothing, or the error that ended it.
[[nodiscard]] std::expected<std::optional<UpdateCode>, dynvale_client::DynvaleError> run_update_pass(
    const LinkServices& services, std::int64_t now, PassKind kind);

}  // namespace korvane::dynvale_update
