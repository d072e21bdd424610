#pragma once
// The points row that every new or re-registered account gets, with the initial balance of the
// stored point settings. Runs inside the caller's transaction; the account stores call it when
// they create an account. The point feature itself owns everything else about balances.

#include <cstdint>
#include <expected>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// Reads the "points" settings section on the connection and inserts the account's row in
// point_accounts with the settings' initial balance. Any failure (no section, a document that
// does not read, an existing row, a SQLite failure) is PointInitialization.
[[nodiscard]] std::expected<void, db::StoreError> create_point_account(db::Connection& connection,
                                                         db::BlobView user_id);

// The two halves of create_point_account, for a writer that creates many accounts in one
// transaction: the settings' initial balance is read and parsed once, not once per account.
// Failures as above.
[[nodiscard]] std::expected<std::int64_t, db::StoreError> read_initial_point_grant(db::Connection& connection);
[[nodiscard]] std::expected<void, db::StoreError> insert_point_account(db::Connection& connection,
                                                         db::BlobView user_id, std::int64_t balance);

}  // namespace korvane::accounts
