#include "storage/db/schema/schema_queries.hpp"

namespace korvane::db::schema {
namespace {

constexpr std::string_view kMigrationChecksum =
    "SELECT checksum FROM schema_migrations WHERE version = ?1";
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

}  // namespace

std::expected<std::optional<std::string>, SqliteError> migration_checksum_lookup(
    Connection& connection, std::int64_t version) {
  return query_single_row(connection, kMigrationChecksum, {version}, read_optional_text_column);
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
  return query_single_row(connection, kMaxRecordedVersion, {},
                          [](const Row& row) { return row.optional_integer(0); });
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

}  // namespace korvane::db::schema
