#pragma once
// The registrations that the link sync of earlier builds cleared, registered again: that sync
// made every registered account the peer's list left out absent, with no removal for it, so a
// fresh peer emptied this server's list. Run once at start, before any link or login. Blocking.
//
// The stored rows keep no mark of who made an account absent. An operator's unregister (and a
// peer's removal message, which runs the same) deletes the account's online rate and its
// recovery rows in the same transaction, and neither is ever written for an absent account; the
// old sync left both. So an absent account that still holds one of them was cleared by a link,
// and is registered again. An absent account that holds neither may have been removed on purpose:
// it stays absent, and is named as undecided, since giving it back would admit whoever an
// operator had shut out; an operator who knows it was a link's doing registers it again.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::server_link_persistence {

struct RestoredRegistrations {
  std::uint64_t restored = 0;   // made present again
  std::uint64_t undecided = 0;  // absent accounts still absent, their cause unknown
  std::vector<std::string> undecided_names;  // their usernames, in name order
};

// One transaction under the auth revision clock; nothing changes on a failure.
[[nodiscard]] std::expected<RestoredRegistrations, db::StoreError> restore_link_cleared_registrations(
    const db::MainDatabase& database);

}  // namespace korvane::server_link_persistence
