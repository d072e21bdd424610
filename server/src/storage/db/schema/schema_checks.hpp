#pragma once
// The checks that compare what main.sqlite holds with what the migration steps wrote: stored
// statement texts, the table_info / index_list / index_info / foreign_key_list pragma lists,
// single columns, trigger presence, foreign-key integrity, counting probes and the recorded
// migration list. They only read; any difference is InvalidSchema, a SQLite failure Storage.
// Used by the schema verifications and the migration steps.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/schema_name.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db::schema {

using Check = std::expected<void, StoreError>;

// A row of "PRAGMA table_info": name, declared type, not-null flag, primary-key position.
struct TableColumn {
  std::string_view name;
  std::string_view declared_type;
  std::int64_t not_null = 0;
  std::int64_t primary_key = 0;
};

// A row of "PRAGMA index_list": name, unique flag, origin ("c" or "pk"), partial flag.
struct IndexListEntry {
  std::string_view name;
  std::int64_t unique = 0;
  std::string_view origin;
  std::int64_t partial = 0;
};

// A row of "PRAGMA index_info": rank in the index and column name.
struct IndexColumn {
  std::int64_t position = 0;
  std::string name;
  friend bool operator==(const IndexColumn&, const IndexColumn&) = default;
};

// A row of "PRAGMA foreign_key_list": referenced table, local column, referenced column and the
// ON UPDATE and ON DELETE actions in SQLite's words.
struct ForeignKey {
  std::string_view table;
  std::string_view from;
  std::string_view to;
  std::string_view on_update;
  std::string_view on_delete;
};

enum class SchemaObject { table, index, trigger, view };

// The stored sql text of one schema object; none when the object is absent or its sql is NULL.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> read_stored_statement(
    Connection& connection, SchemaObject kind, SchemaName name);

// The stored text must equal one of the expected texts byte for byte.
[[nodiscard]] Check check_stored_statement(Connection& connection, SchemaObject kind, SchemaName name,
                             std::initializer_list<std::string_view> expected);
[[nodiscard]] Check check_stored_statement(Connection& connection, SchemaObject kind, SchemaName name,
                             std::span<const std::string_view> expected);

// Exact, ordered comparisons of the pragma lists.
[[nodiscard]] Check check_column_list(Connection& connection, SchemaName table,
                        std::span<const TableColumn> expected);
[[nodiscard]] Check check_index_list(Connection& connection, SchemaName table,
                       std::span<const IndexListEntry> expected);
[[nodiscard]] Check check_index_columns(Connection& connection, SchemaName index,
                          std::span<const IndexColumn> expected);
[[nodiscard]] Check check_foreign_keys(Connection& connection, SchemaName table,
                         std::span<const ForeignKey> expected);

// The columns of one index as (position, name), in SQLite's order; an unknown index gives an
// empty list.
[[nodiscard]] std::expected<std::vector<IndexColumn>, StoreError> read_index_columns(Connection& connection,
                                                                       SchemaName index);

// The column names of a table in table_info order; an absent table gives an empty list.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> read_column_names(Connection& connection,
                                                                      SchemaName table);

// Every listed column must be present (any order, others allowed); an absent table fails too.
[[nodiscard]] Check require_table_columns(Connection& connection, SchemaName table,
                            std::initializer_list<std::string_view> columns);
[[nodiscard]] Check require_table_columns(Connection& connection, SchemaName table,
                            std::span<const std::string_view> columns);

// Whether the table lists the column (byte comparison); an absent table gives false.
[[nodiscard]] std::expected<bool, StoreError> table_has_column(Connection& connection, SchemaName table,
                                                 std::string_view column);

// The column's declared type (ASCII case ignored), not-null flag and stored default (quotes
// included; none for a NULL default) must be as expected.
[[nodiscard]] Check check_column_definition(Connection& connection, SchemaName table, std::string_view column,
                              std::string_view declared_type, std::int64_t not_null,
                              std::optional<std::string_view> default_value);

// The trigger must exist; its text is not compared.
[[nodiscard]] Check check_trigger_present(Connection& connection, std::string_view trigger);

// "PRAGMA foreign_key_check" must return no row.
[[nodiscard]] Check check_foreign_key_integrity(Connection& connection);

// A counting query read as one 64-bit integer; the caller judges the count.
[[nodiscard]] std::expected<std::int64_t, StoreError> count_rows(Connection& connection, std::string_view sql);

// The count must be exactly the expected one.
[[nodiscard]] Check check_count(Connection& connection, std::string_view sql, std::int64_t expected);

// The recorded migration list against user_version: rows 1..user_version, each with its step
// name. A user_version above the current level is UnsupportedMigration.
[[nodiscard]] Check check_recorded_migrations(Connection& connection);

}  // namespace korvane::db::schema
