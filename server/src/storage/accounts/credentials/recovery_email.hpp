#pragma once
// An account's password-recovery address (account_recovery_emails). Any change or removal of the
// address also drops the account's pending reissue in the same transaction, so a temporary
// password is only valid for the address it was sent to. Callers: the admin console's password
// recovery and the linked-server account data, on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// The stored address; none without a row (no presence check).
[[nodiscard]] std::expected<std::optional<std::string>, db::StoreError> read_recovery_email(
    const db::MainDatabase& database, const AccountId& id);

// Sets or replaces the address of a present account (AccountNotFound otherwise). An address the
// table refuses (fewer than 3 or more than 254 characters, CR, LF or NUL) is Storage.
[[nodiscard]] std::expected<void, db::StoreError> save_recovery_email(const db::MainDatabase& database,
                                                        const AccountId& id,
                                                        std::string_view address,
                                                        std::string_view actor);

// Removes the address and any pending reissue; missing rows are fine.
[[nodiscard]] std::expected<void, db::StoreError> delete_recovery_email(const db::MainDatabase& database,
                                                          const AccountId& id);

// Brings the stored address to the wanted one (none removes it); true when it changed. The read
// and the write are separate transactions: a concurrent change in between is overwritten.
[[nodiscard]] std::expected<bool, db::StoreError> update_recovery_email(const db::MainDatabase& database,
                                                          const AccountId& id,
                                                          const std::optional<std::string>& wanted,
                                                          std::string_view actor);

// Inside the caller's transaction: the account's pending reissue and recovery address.
[[nodiscard]] std::expected<void, db::StoreError> delete_account_recovery_rows(db::Connection& connection,
                                                                 const AccountId& id);

}  // namespace korvane::accounts
