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

#include "persistence/sqlite_connection.hpp"
#include "persistence/statement.hpp"

namespace korvane::persistence {

std::expected<Blob, SqliteError> find_user_id_by_key(Connection& connection,
                                                     std::string_view name_key);

std::expected<std::string, SqliteError> read_recovery_email_address(Connection& connection,
                                                                    BlobView user_id);

struct AccountPresence {
  Blob id;
  std::int64_t level = 0;
  bool present = false;
  std::string password_kind;
};
std::expected<AccountPresence, SqliteError> read_account_presence_by_key(Connection& connection,
                                                                        std::string_view name_key);

struct LoginCredentials {
  std::string password_hash;
  std::string password_kind;
  std::string credential_encoding;
};
std::expected<LoginCredentials, SqliteError> read_login_credentials(Connection& connection,
                                                                    BlobView user_id);

// One account with its link-sync row, by name key; no field is range-checked here.
struct LinkSyncAccountRow {
  Blob id;
  std::string username;
  std::optional<Blob> password_ciphertext;
  std::string password_kind;
  std::string credential_encoding;
  std::int64_t level = 0;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_ipv4 = 0;
  std::int64_t last_seen = 0;
  std::int64_t state_bits = 0;
  std::int64_t created = 0;
  std::string created_by;
  std::string last_set_by;
  std::int64_t present = 0;
};
std::expected<LinkSyncAccountRow, SqliteError> read_link_sync_account(Connection& connection,
                                                                      std::string_view name_key);
// The first fourteen columns of a link-sync account query (id, username, ciphertext, kind,
// encoding, level, downloads, uploads, last_ipv4, last_seen, state_bits, created, created_by,
// last_set_by), for the queries that select them in this order; `present` is left 0.
std::expected<LinkSyncAccountRow, SqliteError> read_link_sync_columns(const Row& row);

std::expected<std::int64_t, SqliteError> count_registered_users_below_level(Connection& connection,
                                                                            std::int64_t level);

}  // namespace korvane::persistence
