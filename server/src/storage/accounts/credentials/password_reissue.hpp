#pragma once
// Pending temporary passwords (password_reissue_pending): issued by the admin console's password
// recovery for the stored recovery address, redeemed by the next login that presents the
// temporary password, purged when expired. Blocking; run on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

enum class ReissueOutcome : std::uint8_t {
  NoneIssued,  // no pending row
  Expired,     // the pending row had expired and was removed
  Mismatch,    // the presented password is not the temporary one; nothing changed
  Redeemed,    // the temporary password is now the account's password
};

// Stores (or replaces) the hash of a temporary password, only when `address` equals the stored
// recovery address byte for byte; true when stored. Times are Unix seconds.
[[nodiscard]] std::expected<bool, db::StoreError> issue_password_reissue(
    const db::MainDatabase& database, const AccountId& id, std::string_view address,
    std::string_view temporary_hash, std::int64_t issued_at, std::int64_t expires_at,
    std::string_view issuer);

// Removes the account's pending row while it still holds this hash (a later reissue's row is
// left alone); true when a row went. For a reissue whose mail was not accepted.
[[nodiscard]] std::expected<bool, db::StoreError> withdraw_password_reissue(const db::MainDatabase& database,
                                                                           const AccountId& id,
                                                                           std::string_view temporary_hash);

// An account's pending row.
struct PendingReissue {
  std::string temporary_hash;
  std::int64_t expires_at = 0;

  friend bool operator==(const PendingReissue&, const PendingReissue&) = default;
};

// The pending row of the account, read inside the caller's transaction; none without one.
[[nodiscard]] std::expected<std::optional<PendingReissue>, db::StoreError> read_pending_reissue(
    db::Connection& connection, const AccountId& id);

// When a pending, unexpired temporary password matches, it becomes the account's "raw" password
// (hash and sealed link credential) and the pending row is removed; an expired row is removed.
// Only those two write, under the auth revision clock, and only after checking that the row is
// still the one decided on (else the decision is made again); the password is verified and
// hashed before, with no connection held. `now` is Unix seconds (callers cap it at 2^63 - 1).
// `read` is the pending row as the caller already read it; without it the row is read first.
[[nodiscard]] std::expected<ReissueOutcome, db::StoreError> redeem_password_reissue(
    const db::MainDatabase& database, const AccountId& id, std::string_view password,
    std::int64_t now);
[[nodiscard]] std::expected<ReissueOutcome, db::StoreError> redeem_password_reissue(
    const db::MainDatabase& database, const AccountId& id, std::string_view password,
    std::int64_t now, std::optional<PendingReissue> read);

// Removes every pending row whose expiry is at or before `now`; returns how many.
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> purge_expired_reissues(
    const db::MainDatabase& database, std::int64_t now);

}  // namespace korvane::accounts
