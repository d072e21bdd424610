#pragma once
// The catalogue of single-row queries and statement executions on main.sqlite that the migration
// runner, the schema checks, the backup workers and the record stores share. Each returns the
// SQLite layer's result unchanged; QueryReturnedNoRows means "no such row" and the callers decide
// (absent_when_no_row turns it into an empty optional).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "persistence/sqlite_connection.hpp"
#include "persistence/statement.hpp"
#include "persistence/store_error.hpp"

namespace korvane::persistence {

// QueryReturnedNoRows becomes an empty optional; every other failure becomes Storage.
template <class T>
std::expected<std::optional<T>, StoreError> absent_when_no_row(std::expected<T, SqliteError> row) {
  if (row) return std::optional<T>(std::move(*row));
  if (row.error().kind == SqliteErrorKind::QueryReturnedNoRows) return std::optional<T>();
  return std::unexpected(StoreError(std::move(row.error())));
}

// The recorded checksum (the step's name) of one migration version; none for a NULL value.
std::expected<std::optional<std::string>, SqliteError> migration_checksum_lookup(
    Connection& connection, std::int64_t version);

std::expected<Blob, SqliteError> find_user_id_by_key(Connection& connection,
                                                     std::string_view name_key);

// The stored runtime settings document (section 'open_nap_runtime'); none for a NULL value.
std::expected<std::optional<std::string>, SqliteError> read_runtime_settings_json(
    Connection& connection);

// A section's JSON document; none for a NULL value.
std::expected<std::optional<std::string>, SqliteError> read_settings_section_json(
    Connection& connection, std::string_view section);

struct SettingsSection {
  std::int64_t revision = 0;
  std::string json;
};
std::expected<SettingsSection, SqliteError> read_settings_section_with_revision(
    Connection& connection, std::string_view section);

// The two tables whose stored CREATE text the runner compares.
enum class DefinedTable { point_accounts, user_link_sync };
std::expected<std::optional<std::string>, SqliteError> read_table_definition(Connection& connection,
                                                                             DefinedTable table);

// The two tables whose existence the runner probes.
enum class ProbedTable { channel_bans, friend_accounts };
std::expected<bool, SqliteError> table_exists(Connection& connection, ProbedTable table);

// 1 when the history table schema_migrations exists, else 0.
std::expected<std::int64_t, SqliteError> count_history_tables(Connection& connection);

// The highest recorded migration version; none when the history is empty.
std::expected<std::optional<std::int64_t>, SqliteError> read_max_recorded_version(
    Connection& connection);

std::expected<bool, SqliteError> trigger_exists(Connection& connection, std::string_view trigger);

// The three tables that the runner counts in sqlite_schema before creating or folding them.
enum class CountedTable { guild_peers, user_activity, user_online_rates };
std::expected<std::int64_t, SqliteError> count_schema_table(Connection& connection,
                                                            CountedTable table);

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

// Succeeds when a linked server with that host name (any ASCII case) exists; runs through the
// connection's statement cache.
std::expected<void, SqliteError> linked_server_hostname_exists(Connection& connection,
                                                               std::string_view hostname);

// The first row of "PRAGMA integrity_check" ("ok" for a sound file).
std::expected<std::string, SqliteError> run_integrity_check(Connection& connection);

// The three columns of "PRAGMA wal_checkpoint(TRUNCATE)".
struct WalCheckpointResult {
  bool busy = false;
  std::int64_t log_frames = 0;
  std::int64_t checkpointed_frames = 0;
  friend bool operator==(const WalCheckpointResult&, const WalCheckpointResult&) = default;
};
std::expected<WalCheckpointResult, SqliteError> run_wal_checkpoint_truncate(Connection& connection);

std::expected<std::int64_t, SqliteError> count_registered_users_below_level(Connection& connection,
                                                                            std::int64_t level);

// Replaces the runtime settings document; revision, updated_at and updated_by stay.
std::expected<std::int64_t, SqliteError> write_runtime_settings_json(Connection& connection,
                                                                     std::string_view json);

}  // namespace korvane::persistence
