#pragma once
// The console's switch of AAAA publication, and the withdrawal of every selected host's AAAA
// record at once, and the release of the account (its AAAA records withdrawn first while the
// credentials are still known, then everything but the device identity forgotten). The IPv6
// state changes under the link lock; the removal runs send their requests with no lock held.
// Blocking.

#include <cstdint>
#include <expected>
#include <optional>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "network/dynvale_link/update/aaaa_removal.hpp"

namespace korvane::dynvale_update {

// On: the selected hosts leave the removal queue and the link task is woken to publish. Off:
// with a record sent, the record is forgotten and every selected host queued; a non-empty queue
// with an account stored then gets one removal run, whose outcome (or error) is the result.
[[nodiscard]] std::expected<std::optional<RemovalOutcome>, dynvale_client::DynvaleError> set_ipv6_registration(
    const dynvale_account::DynvaleLink& link, bool on, std::int64_t now);

// NotLinked without an account or a primary host. Publication off, the record forgotten, every
// selected host queued, the update back-off cleared, and one removal run.
[[nodiscard]] std::expected<RemovalOutcome, dynvale_client::DynvaleError> withdraw_ipv6_records(
    const dynvale_account::DynvaleLink& link, std::int64_t now);

// Whether AAAA records may remain at the service. While it runs, update passes do nothing; a
// failed or incomplete removal run only makes the answer true. Afterwards the link state holds
// only its device identity and the IPv6 state only its switch and delete flag.
[[nodiscard]] std::expected<bool, dynvale_client::DynvaleError> release_account(
    const dynvale_account::DynvaleLink& link, std::int64_t now);

}  // namespace korvane::dynvale_update
