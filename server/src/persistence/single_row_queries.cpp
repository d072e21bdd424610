#include "persistence/single_row_queries.hpp"

#include <sqlite3.h>

namespace korvane::persistence {
namespace {

constexpr std::string_view kMigrationChecksum =
    "SELECT checksum FROM schema_migrations WHERE version = ?1";
constexpr std::string_view kFindUserIdByKey = "SELECT id FROM users WHERE username_key = ?1";
constexpr std::string_view kReadRuntimeSettings =
    "SELECT json_value FROM app_settings WHERE section = 'open_nap_runtime'";
constexpr std::string_view kReadSettingsSection =
    "SELECT json_value FROM app_settings WHERE section = ?1";
constexpr std::string_view kReadSettingsSectionWithRevision =
    "SELECT revision, json_value FROM app_settings WHERE section = ?1";
constexpr std::string_view kPointAccountsDefinition =
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'point_accounts'";
constexpr std::string_view kUserLinkSyncDefinition =
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'user_link_sync'";
constexpr std::string_view kChannelBansExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'channel_bans')";
constexpr std::string_view kFriendAccountsExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'friend_accounts')";
constexpr std::string_view kCountHistoryTable =
    "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'schema_migrations'";
constexpr std::string_view kMaxRecordedVersion = "SELECT MAX(version) FROM schema_migrations";
constexpr std::string_view kTriggerExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'trigger' AND name = ?1)";
constexpr std::string_view kCountGuildPeersTable =
    "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'guild_peers'";
constexpr std::string_view kCountUserActivityTable =
    "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'user_activity'";
constexpr std::string_view kCountUserOnlineRatesTable =
    "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'user_online_rates'";
constexpr std::string_view kReadRecoveryEmail =
    "SELECT address FROM account_recovery_emails WHERE user_id = ?1";
constexpr std::string_view kReadAccountPresence =
    "SELECT users.id, registration_presence.present, users.level, users.password_kind FROM users "
    "JOIN registration_presence ON registration_presence.user_id = users.id WHERE "
    "users.username_key = ?1";
constexpr std::string_view kReadLoginCredentials =
    "SELECT users.password_hash, users.password_kind, user_link_sync.credential_encoding FROM "
    "users JOIN registration_presence ON registration_presence.user_id = users.id JOIN "
    "user_link_sync ON user_link_sync.user_id = users.id WHERE users.id = ?1 AND "
    "registration_presence.present = 1";
constexpr std::string_view kReadLinkSyncAccount = R"sql(
    SELECT users.id, users.username, user_link_sync.password_ciphertext, users.password_kind,
           user_link_sync.credential_encoding, users.level, user_link_sync.downloads,
           user_link_sync.uploads, user_link_sync.last_ipv4, user_link_sync.last_seen,
           user_link_sync.state_bits, user_link_sync.created, user_link_sync.created_by,
           user_link_sync.last_set_by, registration_presence.present
    FROM users JOIN user_link_sync ON user_link_sync.user_id = users.id
    JOIN registration_presence ON registration_presence.user_id = users.id
    WHERE users.username_key = ?1)sql";
constexpr std::string_view kLinkedServerHostnameExists =
    "SELECT 1 FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE LIMIT 1";
constexpr std::string_view kIntegrityCheck = "PRAGMA integrity_check";
constexpr std::string_view kWalCheckpointTruncate = "PRAGMA wal_checkpoint(TRUNCATE)";
constexpr std::string_view kCountRegisteredUsersBelowLevel =
    "SELECT COUNT(*) FROM users JOIN registration_presence ON registration_presence.user_id = "
    "users.id WHERE registration_presence.present = 1 AND users.level < ?1";
constexpr std::string_view kWriteRuntimeSettings =
    "UPDATE app_settings SET json_value = ?1 WHERE section = 'open_nap_runtime'";

std::expected<std::optional<std::string>, SqliteError> read_optional_text_column(const Row& row) {
  return row.optional_text(0);
}

}  // namespace

std::expected<std::optional<std::string>, SqliteError> migration_checksum_lookup(
    Connection& connection, std::int64_t version) {
  return query_single_row(connection, kMigrationChecksum, {version}, read_optional_text_column);
}

std::expected<Blob, SqliteError> find_user_id_by_key(Connection& connection,
                                                     std::string_view name_key) {
  return query_single_row(connection, kFindUserIdByKey, {name_key},
                          [](const Row& row) { return row.blob(0); });
}

std::expected<std::optional<std::string>, SqliteError> read_runtime_settings_json(
    Connection& connection) {
  return query_single_row(connection, kReadRuntimeSettings, {}, read_optional_text_column);
}

std::expected<std::optional<std::string>, SqliteError> read_settings_section_json(
    Connection& connection, std::string_view section) {
  return query_single_row(connection, kReadSettingsSection, {section}, read_optional_text_column);
}

std::expected<SettingsSection, SqliteError> read_settings_section_with_revision(
    Connection& connection, std::string_view section) {
  return query_single_row(connection, kReadSettingsSectionWithRevision, {section},
                          [](const Row& row) -> std::expected<SettingsSection, SqliteError> {
                            auto revision = row.integer(0);
                            if (!revision) return std::unexpected(revision.error());
                            auto json = row.text(1);
                            if (!json) return std::unexpected(json.error());
                            return SettingsSection{*revision, std::move(*json)};
                          });
}

std::expected<std::optional<std::string>, SqliteError> read_table_definition(Connection& connection,
                                                                             DefinedTable table) {
  const std::string_view sql =
      table == DefinedTable::point_accounts ? kPointAccountsDefinition : kUserLinkSyncDefinition;
  return query_single_row(connection, sql, {}, read_optional_text_column);
}

std::expected<bool, SqliteError> table_exists(Connection& connection, ProbedTable table) {
  const std::string_view sql =
      table == ProbedTable::channel_bans ? kChannelBansExists : kFriendAccountsExists;
  return query_single_row(connection, sql, {}, read_boolean_column);
}

std::expected<std::int64_t, SqliteError> count_history_tables(Connection& connection) {
  return query_single_row(connection, kCountHistoryTable, {}, read_integer_column);
}

std::expected<std::optional<std::int64_t>, SqliteError> read_max_recorded_version(
    Connection& connection) {
  return query_single_row(
      connection, kMaxRecordedVersion, {},
      [](const Row& row) -> std::expected<std::optional<std::int64_t>, SqliteError> {
        auto stored = row.storage_class(0);
        if (!stored) return std::unexpected(stored.error());
        if (*stored == SQLITE_NULL) return std::optional<std::int64_t>();
        auto value = row.integer(0);
        if (!value) return std::unexpected(value.error());
        return std::optional<std::int64_t>(*value);
      });
}

std::expected<bool, SqliteError> trigger_exists(Connection& connection, std::string_view trigger) {
  return query_single_row(connection, kTriggerExists, {trigger}, read_boolean_column);
}

std::expected<std::int64_t, SqliteError> count_schema_table(Connection& connection,
                                                            CountedTable table) {
  std::string_view sql = kCountGuildPeersTable;
  if (table == CountedTable::user_activity) sql = kCountUserActivityTable;
  if (table == CountedTable::user_online_rates) sql = kCountUserOnlineRatesTable;
  return query_single_row(connection, sql, {}, read_integer_column);
}

std::expected<std::string, SqliteError> read_recovery_email_address(Connection& connection,
                                                                    BlobView user_id) {
  return query_single_row(connection, kReadRecoveryEmail, {user_id}, read_text_column);
}

std::expected<AccountPresence, SqliteError> read_account_presence_by_key(Connection& connection,
                                                                        std::string_view name_key) {
  return query_single_row(connection, kReadAccountPresence, {name_key},
                          [](const Row& row) -> std::expected<AccountPresence, SqliteError> {
                            AccountPresence presence;
                            auto id = row.blob(0);
                            if (!id) return std::unexpected(id.error());
                            auto present = row.boolean(1);
                            if (!present) return std::unexpected(present.error());
                            auto level = row.integer(2);
                            if (!level) return std::unexpected(level.error());
                            auto kind = row.text(3);
                            if (!kind) return std::unexpected(kind.error());
                            presence.id = std::move(*id);
                            presence.present = *present;
                            presence.level = *level;
                            presence.password_kind = std::move(*kind);
                            return presence;
                          });
}

std::expected<LoginCredentials, SqliteError> read_login_credentials(Connection& connection,
                                                                    BlobView user_id) {
  return query_single_row(connection, kReadLoginCredentials, {user_id},
                          [](const Row& row) -> std::expected<LoginCredentials, SqliteError> {
                            LoginCredentials credentials;
                            for (auto [column, field] :
                                 {std::pair{0, &LoginCredentials::password_hash},
                                  std::pair{1, &LoginCredentials::password_kind},
                                  std::pair{2, &LoginCredentials::credential_encoding}}) {
                              auto text = row.text(column);
                              if (!text) return std::unexpected(text.error());
                              credentials.*field = std::move(*text);
                            }
                            return credentials;
                          });
}

std::expected<LinkSyncAccountRow, SqliteError> read_link_sync_columns(const Row& row) {
  LinkSyncAccountRow account;
  auto id = row.blob(0);
  if (!id) return std::unexpected(id.error());
  account.id = std::move(*id);
  auto ciphertext = row.optional_blob(2);
  if (!ciphertext) return std::unexpected(ciphertext.error());
  account.password_ciphertext = std::move(*ciphertext);
  for (auto [column, field] : {std::pair{1, &LinkSyncAccountRow::username},
                               std::pair{3, &LinkSyncAccountRow::password_kind},
                               std::pair{4, &LinkSyncAccountRow::credential_encoding},
                               std::pair{12, &LinkSyncAccountRow::created_by},
                               std::pair{13, &LinkSyncAccountRow::last_set_by}}) {
    auto text = row.text(column);
    if (!text) return std::unexpected(text.error());
    account.*field = std::move(*text);
  }
  for (auto [column, field] : {std::pair{5, &LinkSyncAccountRow::level},
                               std::pair{6, &LinkSyncAccountRow::downloads},
                               std::pair{7, &LinkSyncAccountRow::uploads},
                               std::pair{8, &LinkSyncAccountRow::last_ipv4},
                               std::pair{9, &LinkSyncAccountRow::last_seen},
                               std::pair{10, &LinkSyncAccountRow::state_bits},
                               std::pair{11, &LinkSyncAccountRow::created}}) {
    auto value = row.integer(column);
    if (!value) return std::unexpected(value.error());
    account.*field = *value;
  }
  return account;
}

std::expected<LinkSyncAccountRow, SqliteError> read_link_sync_account(Connection& connection,
                                                                      std::string_view name_key) {
  return query_single_row(
      connection, kReadLinkSyncAccount, {name_key},
      [](const Row& row) -> std::expected<LinkSyncAccountRow, SqliteError> {
        auto account = read_link_sync_columns(row);
        if (!account) return account;
        auto present = row.integer(14);
        if (!present) return std::unexpected(present.error());
        account->present = *present;
        return account;
      });
}

std::expected<void, SqliteError> linked_server_hostname_exists(Connection& connection,
                                                               std::string_view hostname) {
  auto stmt = connection.cached_statement(kLinkedServerHostnameExists);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  const SqlValue values[] = {hostname};
  return query_prepared_single_row(connection, *stmt, values,
                                   [](const Row&) -> std::expected<void, SqliteError> {
                                     return {};
                                   });
}

std::expected<std::string, SqliteError> run_integrity_check(Connection& connection) {
  return query_single_row(connection, kIntegrityCheck, {}, read_text_column);
}

std::expected<WalCheckpointResult, SqliteError> run_wal_checkpoint_truncate(Connection& connection) {
  return query_single_row(connection, kWalCheckpointTruncate, {},
                          [](const Row& row) -> std::expected<WalCheckpointResult, SqliteError> {
                            auto busy = row.integer(0);
                            if (!busy) return std::unexpected(busy.error());
                            auto log = row.integer(1);
                            if (!log) return std::unexpected(log.error());
                            auto done = row.integer(2);
                            if (!done) return std::unexpected(done.error());
                            return WalCheckpointResult{*busy != 0, *log, *done};
                          });
}

std::expected<std::int64_t, SqliteError> count_registered_users_below_level(Connection& connection,
                                                                            std::int64_t level) {
  return query_single_row(connection, kCountRegisteredUsersBelowLevel, {level},
                          read_integer_column);
}

std::expected<std::int64_t, SqliteError> write_runtime_settings_json(Connection& connection,
                                                                     std::string_view json) {
  return execute_statement(connection, kWriteRuntimeSettings, {json});
}

}  // namespace korvane::persistence
