#pragma once
// The replacement of the stored bans and registrations by the complete lists that a server
// link delivered, in one transaction of main.sqlite. Blocking; the link-sync hook runs it on the
// blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "persistence/ban_store_random_id.hpp"
#include "persistence/ban_text_rules.hpp"
#include "persistence/main_database.hpp"
#include "persistence/store_error.hpp"
#include "secret.hpp"

namespace korvane::persistence {

// One ban as a link delivers it: the same fields as an imported ban.
using LinkBanRecord = ImportedBan;

// One registered account as a link delivers it.
struct LinkAccountRecord {
  std::optional<std::int64_t> points;  // absent when the link's dialect carries none
  std::int64_t level = 0;
  std::string username;
  protocol::SecretBytes credential;  // SlavaNap credential form; dropped once used
  std::string created_by;
  std::string last_set_by;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_ipv4 = 0;
  std::int64_t last_seen = 0;
  std::int64_t state_bits = 0;
  std::int64_t created = 0;
  bool credential_is_slavanap = true;  // a record without it fails the whole call
  bool has_origin = false;             // created, created_by and last_set_by are to be stored
};

// The transfer totals of a local session that ends in the same batch.
struct AccountTransferTotals {
  RowId account_id{};
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
};

using LinkSyncDeadline = std::chrono::steady_clock::time_point;

// Absent bans or accounts leave that list as it is; a present list (even empty) replaces it.
// With replace_ipv6_bans false, stored bans whose address holds ':' are kept. Refused records
// are skipped and reported on stderr; a record without the credential flag or with a negative
// counter fails the whole call. Any failure rolls everything back. The deadline is checked at
// entry, per record and before COMMIT: SyncDeadlineExceeded once it has been reached.
std::expected<void, StoreError> replace_from_link_sync(
    const MainDatabase& database, bool replace_ipv6_bans, std::optional<std::vector<LinkBanRecord>> bans,
    std::optional<std::vector<LinkAccountRecord>> accounts,
    std::vector<AccountTransferTotals> transfer_totals, LinkSyncDeadline deadline);

}  // namespace korvane::persistence
