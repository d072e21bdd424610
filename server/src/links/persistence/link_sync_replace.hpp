#pragma once
// The bans and registered accounts that a server link delivered, written into main.sqlite in one
// transaction: what the peer names is added or updated, and nothing it leaves out is removed (a
// fresh peer sends none; only a removal message removes, through its own handler). Blocking; the
// link-sync hook runs it on the blocking pool.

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

// What becomes of a stored ban or account that the peer's list names too: replaced by the peer's
// record, kept as stored (only what this server lacks is added), or replaced but for the level
// and the password of an account whose level or password an ordered change set
// (account_change_orders): a peer that reads orders weighs those against its own once the link
// stands. With a peer that reads orders (ReplacedButOrdered, KeptWithOrders: as Kept) a ban of a
// target whose last change here kept its order (user_state_orders, a removal included) is left as
// this server holds it: the peer sends its own order for the target once the link stands, and the
// later change stands.
enum class StoredRecords : std::uint8_t { Replaced, Kept, ReplacedButOrdered, KeptWithOrders };

// What a committed write changed: the name keys of the accounts it added or updated, in list
// order (a name kept as stored is not among them), and the bans it added. The other links are
// told of these.
struct LinkSyncWritten {
  std::vector<std::string> account_keys;
  // The bans of the list no ban of the same target was stored for, patterns in normal form.
  std::vector<LinkBanRecord> added_bans;
};

// The accounts of a link's list checked and hashed ahead of the write, so that the write itself,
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
  friend std::expected<LinkSyncWritten, db::StoreError> write_prepared_link_sync(
      const db::MainDatabase&, std::optional<std::vector<LinkBanRecord>>, std::optional<PreparedLinkAccounts>,
      std::vector<AccountTransferTotals>, LinkSyncDeadline, StoredRecords);
  explicit PreparedLinkAccounts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The checks and hashes of the accounts half of replace_from_link_sync, with its refusals:
// SyncDeadlineExceeded once the deadline is reached.
[[nodiscard]] std::expected<PreparedLinkAccounts, db::StoreError> prepare_link_sync_accounts(
    const db::MainDatabase& database, std::vector<accounts::LinkAccountRecord> accounts, LinkSyncDeadline deadline);

// replace_from_link_sync with the accounts prepared ahead.
[[nodiscard]] std::expected<LinkSyncWritten, db::StoreError> write_prepared_link_sync(
    const db::MainDatabase& database, std::optional<std::vector<LinkBanRecord>> bans,
    std::optional<PreparedLinkAccounts> accounts, std::vector<AccountTransferTotals> transfer_totals,
    LinkSyncDeadline deadline, StoredRecords stored = StoredRecords::Replaced);

// Each accepted ban takes the place of a stored ban of the same normal target (user and address)
// and each accepted account is added, or updated (an unregistered one registered again); with
// `stored` Kept, a target or name this server holds is left as it is instead. Stored bans and
// accounts the lists do not name are left as they are, so absent, empty and partial lists remove
// nothing. Refused records are skipped and reported on stderr; a record without the
// credential flag or with a negative counter fails the whole call. Any failure rolls everything
// back. The deadline is checked at entry, per record and before COMMIT: SyncDeadlineExceeded
// once it has been reached.
[[nodiscard]] std::expected<LinkSyncWritten, db::StoreError> replace_from_link_sync(
    const db::MainDatabase& database, std::optional<std::vector<LinkBanRecord>> bans,
    std::optional<std::vector<accounts::LinkAccountRecord>> accounts,
    std::vector<AccountTransferTotals> transfer_totals, LinkSyncDeadline deadline,
    StoredRecords stored = StoredRecords::Replaced);

}  // namespace korvane::server_link_persistence
