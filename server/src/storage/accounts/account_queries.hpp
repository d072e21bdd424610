#pragma once
// Single-row reads of the account tables that several account stores share: an id by name key,
// the recovery address, the presence and level of a name, the login credentials of an id, the
// link-sync view of an account and the count of registered accounts below a level. Each returns
// the SQLite layer's result unchanged; QueryReturnedNoRows means "no such row".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/link_sync/link_account_fields.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::accounts {

[[nodiscard]] std::expected<db::Blob, db::SqliteError> find_user_id_by_key(db::Connection& connection,
                                                             std::string_view name_key);

[[nodiscard]] std::expected<std::string, db::SqliteError> read_recovery_email_address(db::Connection& connection,
                                                                        db::BlobView user_id);

struct AccountPresence {
  db::Blob id;
  std::int64_t level = 0;
  bool present = false;
  std::string password_kind;
};
[[nodiscard]] std::expected<AccountPresence, db::SqliteError> read_account_presence_by_key(
    db::Connection& connection, std::string_view name_key);

struct LoginCredentials {
  std::string password_hash;
  std::string password_kind;
  std::string credential_encoding;
};
[[nodiscard]] std::expected<LoginCredentials, db::SqliteError> read_login_credentials(db::Connection& connection,
                                                                        db::BlobView user_id);

// One account with its link-sync row, by name key; no field is range-checked here.
struct LinkSyncAccountRow : LinkAccountFields {
  db::Blob id;
  std::optional<db::Blob> password_ciphertext;
  std::string password_kind;
  std::string credential_encoding;
  std::int64_t present = 0;
};
[[nodiscard]] std::expected<LinkSyncAccountRow, db::SqliteError> read_link_sync_account(
    db::Connection& connection, std::string_view name_key);
// The first fourteen columns of a link-sync account query (id, username, ciphertext, kind,
// encoding, level, downloads, uploads, last_ipv4, last_seen, state_bits, created, created_by,
// last_set_by), for the queries that select them in this order; `present` is left 0.
[[nodiscard]] std::expected<LinkSyncAccountRow, db::SqliteError> read_link_sync_columns(const db::Row& row);

[[nodiscard]] std::expected<std::int64_t, db::SqliteError> count_registered_users_below_level(
    db::Connection& connection, std::int64_t level);

}  // namespace korvane::accounts
