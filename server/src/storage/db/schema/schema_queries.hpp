#pragma once
// Single-row reads of main.sqlite's schema and migration history that the migration runner, the
// migration steps, the schema checks and the schema-level checks share. Each returns the SQLite
// layer's result unchanged; QueryReturnedNoRows means "no such row" and the callers decide.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db::schema {

// The recorded checksum (the step's name) of one migration version; none for a NULL value.
[[nodiscard]] std::expected<std::optional<std::string>, SqliteError> migration_checksum_lookup(
    Connection& connection, std::int64_t version);

// The two tables whose stored CREATE text the runner compares.
enum class DefinedTable { point_accounts, user_link_sync };
[[nodiscard]] std::expected<std::optional<std::string>, SqliteError> read_table_definition(Connection& connection,
                                                                             DefinedTable table);

// The two tables whose existence the runner probes.
enum class ProbedTable { channel_bans, friend_accounts };
[[nodiscard]] std::expected<bool, SqliteError> table_exists(Connection& connection, ProbedTable table);

// 1 when the history table schema_migrations exists, else 0.
[[nodiscard]] std::expected<std::int64_t, SqliteError> count_history_tables(Connection& connection);

// The highest recorded migration version; none when the history is empty.
[[nodiscard]] std::expected<std::optional<std::int64_t>, SqliteError> read_max_recorded_version(
    Connection& connection);

[[nodiscard]] std::expected<bool, SqliteError> trigger_exists(Connection& connection, std::string_view trigger);

// The three tables that the runner counts in sqlite_schema before creating or folding them.
enum class CountedTable { guild_peers, user_activity, user_online_rates };
[[nodiscard]] std::expected<std::int64_t, SqliteError> count_schema_table(Connection& connection,
                                                            CountedTable table);

}  // namespace korvane::db::schema
