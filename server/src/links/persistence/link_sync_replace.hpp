#pragma once
// The replacement of the stored bans and registrations by the complete lists that a server
// link delivered, in one transaction of main.sqlite. Blocking; the link-sync hook runs it on the
// blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/accounts/link_sync/link_account_record.hpp"
#include "storage/bans/ban_text_rules.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::server_link_persistence {

// One ban as a link delivers it: the same fields as an imported ban.
using LinkBanRecord = bans::ImportedBan;

// The transfer totals of a local session that ends in the same batch.
struct AccountTransferTotals {
  db::RowId account_id{};
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
};

using LinkSyncDeadline = std::chrono::steady_clock::time_point;

// What a committed replacement changed beyond its rows: the accounts registered before it that
// the incoming list no longer names. Sessions still logged in to them are the caller's to settle.
struct LinkSyncReplacement {
  std::vector<db::RowId> unregistered_accounts;
};

// The accounts of a replacement checked and hashed ahead of the write, so that the write itself,
// and whatever the caller holds around it, stays short: a kept account whose stored SlavaNap
// credential is the incoming one keeps its stored hash, any other costs one quick password hash.
// Owns the records; their credentials are wiped when it goes.
class PreparedLinkAccounts {
 public:
  PreparedLinkAccounts(PreparedLinkAccounts&&) noexcept;
  PreparedLinkAccounts& operator=(PreparedLinkAccounts&&) noexcept;
  ~PreparedLinkAccounts();

  struct State;

 private:
  friend std::expected<PreparedLinkAccounts, db::StoreError> prepare_link_sync_accounts(
      const db::MainDatabase&, std::vector<accounts::LinkAccountRecord>, LinkSyncDeadline);
  friend std::expected<LinkSyncReplacement, db::StoreError> write_prepared_link_sync(
      const db::MainDatabase&, bool, std::optional<std::vector<LinkBanRecord>>, std::optional<PreparedLinkAccounts>,
      std::vector<AccountTransferTotals>, LinkSyncDeadline);
  explicit PreparedLinkAccounts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The checks and hashes of the accounts half of replace_from_link_sync, with its refusals:
// SyncDeadlineExceeded once the deadline is reached.
[[nodiscard]] std::expected<PreparedLinkAccounts, db::StoreError> prepare_link_sync_accounts(
    const db::MainDatabase& database, std::vector<accounts::LinkAccountRecord> accounts, LinkSyncDeadline deadline);

// replace_from_link_sync with the accounts prepared ahead.
[[nodiscard]] std::expected<LinkSyncReplacement, db::StoreError> write_prepared_link_sync(
    const db::MainDatabase& database, bool replace_ipv6_bans, std::optional<std::vector<LinkBanRecord>> bans,
    std::optional<PreparedLinkAccounts> accounts, std::vector<AccountTransferTotals> transfer_totals,
    LinkSyncDeadline deadline);

// Absent bans or accounts leave that list as it is; a present list (even empty) replaces it.
// With replace_ipv6_bans false, stored bans whose address holds ':' are kept. Refused records
// are skipped and reported on stderr; a record without the credential flag or with a negative
// counter fails the whole call. Any failure rolls everything back. The deadline is checked at
// entry, per record and before COMMIT: SyncDeadlineExceeded once it has been reached.
[[nodiscard]] std::expected<LinkSyncReplacement, db::StoreError> replace_from_link_sync(
    const db::MainDatabase& database, bool replace_ipv6_bans,
    std::optional<std::vector<LinkBanRecord>> bans,
    std::optional<std::vector<accounts::LinkAccountRecord>> accounts,
    std::vector<AccountTransferTotals> transfer_totals, LinkSyncDeadline deadline);

}  // namespace korvane::server_link_persistence
