#include "storage/db/schema/schema_checks.hpp"

#include <algorithm>
#include <utility>

#include "ascii_case.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/schema_queries.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db::schema {
namespace {

constexpr std::string_view kReadStoredStatement =
    "SELECT sql FROM sqlite_schema WHERE type = ?1 AND name = ?2";
constexpr std::string_view kForeignKeyCheck = "PRAGMA foreign_key_check";
constexpr std::string_view kRecordedMigrations =
    "SELECT version, checksum FROM schema_migrations ORDER BY version";

std::string_view object_type(SchemaObject kind) {
  switch (kind) {
    case SchemaObject::table: return "table";
    case SchemaObject::index: return "index";
    case SchemaObject::trigger: return "trigger";
    case SchemaObject::view: return "view";
  }
  return "table";
}

// "PRAGMA <pragma>('<name>')": the name is a compile-time schema name, never outside text.
std::string pragma_text(std::string_view pragma, SchemaName name) {
  std::string sql = "PRAGMA ";
  sql.append(pragma).append("('").append(name.text()).append("')");
  return sql;
}


struct StoredColumn {
  std::string name;
  std::string declared_type;
  std::int64_t not_null = 0;
  std::optional<std::string> default_value;
  std::int64_t primary_key = 0;
};

[[nodiscard]] std::expected<std::vector<StoredColumn>, StoreError> read_table_info(Connection& connection,
                                                                     SchemaName table) {
  return as_store_result(query_rows(connection, pragma_text("table_info", table), {},
                             [](const Row& row) -> std::expected<StoredColumn, SqliteError> {
                               StoredColumn column;
                               auto name = row.text(1);
                               if (!name) return std::unexpected(name.error());
                               auto type = row.text(2);
                               if (!type) return std::unexpected(type.error());
                               auto not_null = row.integer(3);
                               if (!not_null) return std::unexpected(not_null.error());
                               auto default_value = row.optional_text(4);
                               if (!default_value) return std::unexpected(default_value.error());
                               auto primary_key = row.integer(5);
                               if (!primary_key) return std::unexpected(primary_key.error());
                               column.name = std::move(*name);
                               column.declared_type = std::move(*type);
                               column.not_null = *not_null;
                               column.default_value = std::move(*default_value);
                               column.primary_key = *primary_key;
                               return column;
                             }));
}

}  // namespace

std::expected<std::optional<std::string>, StoreError> read_stored_statement(
    Connection& connection, SchemaObject kind, SchemaName name) {
  auto sql = query_single_row(connection, kReadStoredStatement, {object_type(kind), name.text()},
                              [](const Row& row) { return row.optional_text(0); });
  if (!sql && sql.error().kind == SqliteErrorKind::QueryReturnedNoRows) {
    return std::optional<std::string>();
  }
  return as_store_result(std::move(sql));
}

Check check_stored_statement(Connection& connection, SchemaObject kind, SchemaName name,
                             std::span<const std::string_view> expected) {
  auto stored = read_stored_statement(connection, kind, name);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(invalid_schema());
  const bool matches = std::ranges::any_of(
      expected, [&](std::string_view text) { return text == **stored; });
  if (!matches) return std::unexpected(invalid_schema());
  return {};
}

Check check_stored_statement(Connection& connection, SchemaObject kind, SchemaName name,
                             std::initializer_list<std::string_view> expected) {
  return check_stored_statement(connection, kind, name,
                                std::span<const std::string_view>(expected.begin(), expected.size()));
}

Check check_column_list(Connection& connection, SchemaName table,
                        std::span<const TableColumn> expected) {
  auto columns = read_table_info(connection, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  const bool same = std::ranges::equal(*columns, expected, [](const StoredColumn& a,
                                                              const TableColumn& b) {
    return a.name == b.name && a.declared_type == b.declared_type && a.not_null == b.not_null &&
           a.primary_key == b.primary_key;
  });
  if (!same) return std::unexpected(invalid_schema());
  return {};
}

Check check_index_list(Connection& connection, SchemaName table,
                       std::span<const IndexListEntry> expected) {
  struct Stored {
    std::string name;
    std::int64_t unique;
    std::string origin;
    std::int64_t partial;
  };
  auto entries = as_store_result(query_rows(
      connection, pragma_text("index_list", table), {},
      [](const Row& row) -> std::expected<Stored, SqliteError> {
        auto name = row.text(1);
        if (!name) return std::unexpected(name.error());
        auto unique = row.integer(2);
        if (!unique) return std::unexpected(unique.error());
        auto origin = row.text(3);
        if (!origin) return std::unexpected(origin.error());
        auto partial = row.integer(4);
        if (!partial) return std::unexpected(partial.error());
        return Stored{std::move(*name), *unique, std::move(*origin), *partial};
      }));
  if (!entries) return std::unexpected(std::move(entries.error()));
  const bool same =
      std::ranges::equal(*entries, expected, [](const Stored& a, const IndexListEntry& b) {
        return a.name == b.name && a.unique == b.unique && a.origin == b.origin &&
               a.partial == b.partial;
      });
  if (!same) return std::unexpected(invalid_schema());
  return {};
}

std::expected<std::vector<IndexColumn>, StoreError> read_index_columns(Connection& connection,
                                                                       SchemaName index) {
  return as_store_result(query_rows(connection, pragma_text("index_info", index), {},
                             [](const Row& row) -> std::expected<IndexColumn, SqliteError> {
                               auto position = row.integer(0);
                               if (!position) return std::unexpected(position.error());
                               auto name = row.text(2);
                               if (!name) return std::unexpected(name.error());
                               return IndexColumn{*position, std::move(*name)};
                             }));
}

Check check_index_columns(Connection& connection, SchemaName index,
                          std::span<const IndexColumn> expected) {
  auto columns = read_index_columns(connection, index);
  if (!columns) return std::unexpected(std::move(columns.error()));
  if (!std::ranges::equal(*columns, expected)) return std::unexpected(invalid_schema());
  return {};
}

Check check_foreign_keys(Connection& connection, SchemaName table,
                         std::span<const ForeignKey> expected) {
  auto keys = as_store_result(query_rows(
      connection, pragma_text("foreign_key_list", table), {},
      [](const Row& row) -> std::expected<std::vector<std::string>, SqliteError> {
        std::vector<std::string> fields;
        for (int column = 2; column <= 6; ++column) {
          auto text = row.text(column);
          if (!text) return std::unexpected(text.error());
          fields.push_back(std::move(*text));
        }
        return fields;
      }));
  if (!keys) return std::unexpected(std::move(keys.error()));
  const bool same = std::ranges::equal(
      *keys, expected, [](const std::vector<std::string>& a, const ForeignKey& b) {
        return a[0] == b.table && a[1] == b.from && a[2] == b.to && a[3] == b.on_update &&
               a[4] == b.on_delete;
      });
  if (!same) return std::unexpected(invalid_schema());
  return {};
}

std::expected<std::vector<std::string>, StoreError> read_column_names(Connection& connection,
                                                                      SchemaName table) {
  return as_store_result(query_rows(connection, pragma_text("table_info", table), {},
                             [](const Row& row) { return row.text(1); }));
}

Check require_table_columns(Connection& connection, SchemaName table,
                            std::span<const std::string_view> columns) {
  auto names = read_column_names(connection, table);
  if (!names) return std::unexpected(std::move(names.error()));
  if (names->empty()) return std::unexpected(invalid_schema());
  for (std::string_view column : columns) {
    if (std::ranges::find(*names, column) == names->end()) return std::unexpected(invalid_schema());
  }
  return {};
}

Check require_table_columns(Connection& connection, SchemaName table,
                            std::initializer_list<std::string_view> columns) {
  return require_table_columns(connection, table,
                               std::span<const std::string_view>(columns.begin(), columns.size()));
}

std::expected<bool, StoreError> table_has_column(Connection& connection, SchemaName table,
                                                 std::string_view column) {
  auto names = read_column_names(connection, table);
  if (!names) return std::unexpected(std::move(names.error()));
  return std::ranges::find(*names, column) != names->end();
}

Check check_column_definition(Connection& connection, SchemaName table, std::string_view column,
                              std::string_view declared_type, std::int64_t not_null,
                              std::optional<std::string_view> default_value) {
  auto columns = read_table_info(connection, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto found = std::ranges::find(*columns, column, &StoredColumn::name);
  if (found == columns->end()) return std::unexpected(invalid_schema());
  const bool same_default = found->default_value.has_value() == default_value.has_value() &&
                            (!default_value || *found->default_value == *default_value);
  if (!encoding::equal_ignoring_ascii_case(found->declared_type, declared_type) ||
      found->not_null != not_null || !same_default) {
    return std::unexpected(invalid_schema());
  }
  return {};
}

Check check_trigger_present(Connection& connection, std::string_view trigger) {
  auto exists = as_store_result(trigger_exists(connection, trigger));
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(invalid_schema());
  return {};
}

Check check_foreign_key_integrity(Connection& connection) {
  auto violation = query_single_row(connection, kForeignKeyCheck, {},
                                    [](const Row&) -> std::expected<bool, SqliteError> {
                                      return true;
                                    });
  if (violation) return std::unexpected(invalid_schema());
  if (violation.error().kind == SqliteErrorKind::QueryReturnedNoRows) return {};
  return std::unexpected(StoreError(std::move(violation.error())));
}

std::expected<std::int64_t, StoreError> count_rows(Connection& connection, std::string_view sql) {
  return as_store_result(query_single_row(connection, sql, {}, read_integer_column));
}

Check check_count(Connection& connection, std::string_view sql, std::int64_t expected) {
  auto count = count_rows(connection, sql);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count != expected) return std::unexpected(invalid_schema());
  return {};
}

Check check_recorded_migrations(Connection& connection) {
  auto user_version = as_store_result(read_pragma_integer(connection, "user_version"));
  if (!user_version) return std::unexpected(std::move(user_version.error()));
  if (*user_version > kCurrentSchemaLevel) {
    return std::unexpected(StoreError::unsupported_migration(*user_version));
  }
  struct Recorded {
    std::int64_t version;
    std::string checksum;
  };
  auto rows = as_store_result(query_rows(connection, kRecordedMigrations, {},
                                  [](const Row& row) -> std::expected<Recorded, SqliteError> {
                                    auto version = row.integer(0);
                                    if (!version) return std::unexpected(version.error());
                                    auto checksum = row.text(1);
                                    if (!checksum) return std::unexpected(checksum.error());
                                    return Recorded{*version, std::move(*checksum)};
                                  }));
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (static_cast<std::int64_t>(rows->size()) != *user_version) {
    return std::unexpected(invalid_schema());
  }
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto version = static_cast<std::int64_t>(i + 1);
    if ((*rows)[i].version != version || (*rows)[i].checksum != migration_name(version)) {
      return std::unexpected(invalid_schema());
    }
  }
  return {};
}

}  // namespace korvane::db::schema
