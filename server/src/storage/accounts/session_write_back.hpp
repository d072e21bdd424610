#pragma once
// The two account writes that the session registry makes when a session of a registered user
// ends or the server shuts down: the transfer totals and the cloak bit of the link-sync state.
// Plain synchronous store operations; callers run them on the blocking pool. The forms that take
// the database borrow its writer for one statement; the others run on the caller's connection.

#include <cstdint>
#include <expected>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// Stores the download and upload totals of the account; exactly one row must change. A total
// above the signed 64-bit range is refused before anything is written.
[[nodiscard]] std::expected<void, db::StoreError> update_transfer_totals(db::Connection& connection,
                                                                         const AccountId& user_id,
                                                                         std::uint64_t downloads,
                                                                         std::uint64_t uploads);
[[nodiscard]] std::expected<void, db::StoreError> update_transfer_totals(
    const db::MainDatabase& database, const AccountId& user_id, std::uint64_t downloads,
    std::uint64_t uploads);

// Sets or clears the cloak bit (8) of the account's state bits, only for an account whose
// registration is present; exactly one row must change.
[[nodiscard]] std::expected<void, db::StoreError> update_cloak_state(db::Connection& connection,
                                                                     const AccountId& user_id,
                                                                     bool cloaked);
[[nodiscard]] std::expected<void, db::StoreError> update_cloak_state(const db::MainDatabase& database,
                                                                     const AccountId& user_id,
                                                                     bool cloaked);

}  // namespace korvane::accounts
