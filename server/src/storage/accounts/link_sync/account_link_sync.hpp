#pragma once
// One registered account received from a linked server during link synchronisation: the copy
// with the newer last_seen wins. Runs on the blocking pool under the auth revision clock; the
// link synchronisation calls it per account.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "storage/accounts/account_records.hpp"
#include "storage/accounts/link_sync/link_account_record.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// The inbound record is the link's LinkAccountRecord: credential in SlavaNap form,
// credential_is_slavanap set for a storable record; its points, created, created_by and
// last_set_by are not stored here.
struct LinkAccountOutcome {
  std::optional<LinkAccountRecord> echo;  // a record the caller is to pass on
  bool has_account = false;
  AccountId account_id{};  // valid when has_account is set
  bool settled = false;
  bool accepted = false;
  bool credential_replaced = false;
  bool level_replaced = false;  // an ordered level replaced the stored one
};

// Unknown (or unregistered) names are created, unless they are plain unmuzzled User accounts
// and `force` is not set; a registered account takes the inbound copy when it is newer, or hands
// its own back (echo) when the stored one is newer. Of two copies equally new with different
// passwords the stored one stays, unless `prevails` (then the inbound one replaces it). With
// `credential_ordered` the inbound password comes later in the network's order than the stored
// one: it replaces it whatever the last-seen times, and the other fields follow the rule above.
// With `keep_level` a registered account keeps its stored level (its level changes only in the
// network's order). With `level_ordered` the inbound level comes later in the network's order
// than the stored one: it replaces it whatever the last-seen times. With `keep_password` (and
// without `credential_ordered`) a registered account keeps its stored password: the record is
// taken as if it carried it.
[[nodiscard]] std::expected<LinkAccountOutcome, db::StoreError> sync_account_from_link(
    const db::MainDatabase& database, const LinkAccountRecord& record, bool force, bool prevails = false,
    bool credential_ordered = false, bool keep_level = false, bool level_ordered = false,
    bool keep_password = false);

}  // namespace korvane::accounts
