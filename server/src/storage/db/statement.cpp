#include "storage/db/statement.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "storage/db/io_thread_tripwire.hpp"
#include "utf8.hpp"

namespace korvane::db {
namespace detail {

ResetOnExit::~ResetOnExit() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::expected<void, SqliteError> bind_values(Connection& connection, sqlite3_stmt* stmt,
                                             std::span<const SqlValue> values, BoundBytes bytes) {
  const auto lifetime = bytes == BoundBytes::Borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT;
  const int expected = sqlite3_bind_parameter_count(stmt);
  const int supplied = static_cast<int>(values.size());
  const int bound = std::min(expected, supplied);
  for (int i = 0; i < bound; ++i) {
    const auto& value = values[static_cast<std::size_t>(i)].value();
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      // An empty text must stay a text, not NULL: give SQLite a valid pointer.
      rc = sqlite3_bind_text64(stmt, i + 1, text->empty() ? "" : text->data(), text->size(), lifetime,
                               SQLITE_UTF8);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *integer);
    } else {
      const auto& blob = std::get<BlobView>(value).bytes;
      rc = blob.empty() ? sqlite3_bind_zeroblob(stmt, i + 1, 0)
                        : sqlite3_bind_blob64(stmt, i + 1, blob.data(), blob.size(), lifetime);
    }
    if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
  }
  if (supplied != expected) {
    return std::unexpected(SqliteError::parameter_count(supplied, expected));
  }
  return {};
}

std::expected<bool, SqliteError> step(Connection& connection, sqlite3_stmt* stmt) {
  check_sqlite_thread(stmt);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(connection.last_error(rc));
}

}  // namespace detail

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::expected<int, SqliteError> Row::storage_class(int column) const {
  if (column < 0 || column >= column_count()) {
    return std::unexpected(SqliteError::column_index(column));
  }
  return sqlite3_column_type(stmt_, column);
}

SqliteError Row::column_type_error(int column, int stored) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return SqliteError::column_type(column, name ? name : "", stored);
}

std::expected<int, SqliteError> Row::require_class(int column, int wanted) const {
  auto stored = storage_class(column);
  if (!stored) return stored;
  if (*stored != wanted) return std::unexpected(column_type_error(column, *stored));
  return stored;
}

std::expected<std::int64_t, SqliteError> Row::integer(int column) const {
  if (auto ok = require_class(column, SQLITE_INTEGER); !ok) return std::unexpected(ok.error());
  return sqlite3_column_int64(stmt_, column);
}

std::expected<bool, SqliteError> Row::boolean(int column) const {
  auto value = integer(column);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

std::expected<std::string_view, SqliteError> Row::text_view(int column) const {
  if (auto ok = require_class(column, SQLITE_TEXT); !ok) return std::unexpected(ok.error());
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  const std::string_view text = data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
  if (!encoding::is_valid_utf8(text)) return std::unexpected(SqliteError::utf8(column));
  return text;
}

std::expected<std::string, SqliteError> Row::text(int column) const {
  auto text = text_view(column);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

template <class T>
std::expected<std::optional<T>, SqliteError> Row::optional_column(
    int column, std::expected<T, SqliteError> (Row::*read)(int) const) const {
  auto stored = storage_class(column);
  if (!stored) return std::unexpected(stored.error());
  if (*stored == SQLITE_NULL) return std::optional<T>();
  auto value = (this->*read)(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

std::expected<std::optional<std::string>, SqliteError> Row::optional_text(int column) const {
  return optional_column(column, &Row::text);
}

std::expected<std::optional<std::string_view>, SqliteError> Row::optional_text_view(int column) const {
  return optional_column(column, &Row::text_view);
}

std::expected<std::span<const std::uint8_t>, SqliteError> Row::blob_view(int column) const {
  if (auto ok = require_class(column, SQLITE_BLOB); !ok) return std::unexpected(ok.error());
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!data) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

std::expected<Blob, SqliteError> Row::blob(int column) const {
  auto bytes = blob_view(column);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Blob(bytes->begin(), bytes->end());
}

std::expected<std::optional<Blob>, SqliteError> Row::optional_blob(int column) const {
  return optional_column(column, &Row::blob);
}

std::expected<std::optional<std::span<const std::uint8_t>>, SqliteError> Row::optional_blob_view(int column) const {
  return optional_column(column, &Row::blob_view);
}

std::expected<std::optional<std::int64_t>, SqliteError> Row::optional_integer(int column) const {
  // The stored class is read once: this runs for several columns of every row of a large read.
  auto stored = storage_class(column);
  if (!stored) return std::unexpected(stored.error());
  if (*stored == SQLITE_NULL) return std::optional<std::int64_t>();
  if (*stored != SQLITE_INTEGER) return std::unexpected(column_type_error(column, *stored));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::expected<std::int64_t, SqliteError> execute_statement(Connection& connection,
                                                           std::string_view sql,
                                                           std::span<const SqlValue> values) {
  auto stmt = connection.statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The values outlive this call, and the statement is reset with its bindings cleared when
  // `stmt` goes at its end: SQLite may read them in place instead of copying each.
  if (auto bound = detail::bind_values(connection, stmt->get(), values, detail::BoundBytes::Borrowed); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  auto has_row = detail::step(connection, stmt->get());
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (*has_row) return std::unexpected(SqliteError::of_kind(SqliteErrorKind::ExecuteReturnedResults));
  return sqlite3_changes64(connection.get());
}

std::expected<std::int64_t, SqliteError> execute_statement(Connection& connection,
                                                           std::string_view sql,
                                                           std::initializer_list<SqlValue> values) {
  return execute_statement(connection, sql,
                           std::span<const SqlValue>(values.begin(), values.size()));
}

std::expected<void, SqliteError> execute_batch(Connection& connection, std::string_view sql) {
  // A text that is not exactly one statement (several, none, or one that does not prepare) goes
  // the long way below, which also reports its failure.
  if (auto single = connection.statement(sql); single) {
    for (;;) {
      auto has_row = detail::step(connection, single->get());
      if (!has_row) return std::unexpected(std::move(has_row.error()));
      if (!*has_row) return {};
    }
  }
  const char* next = sql.data();
  const char* end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(connection.get(), next, static_cast<int>(end - next), &raw,
                                      &tail);
    Statement stmt(raw);
    if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
    next = tail ? tail : end;
    if (!stmt) continue;  // white space or a comment
    for (;;) {
      auto has_row = detail::step(connection, stmt.get());
      if (!has_row) return std::unexpected(std::move(has_row.error()));
      if (!*has_row) break;
    }
  }
  return {};
}

std::expected<std::int64_t, SqliteError> read_pragma_integer(Connection& connection,
                                                             SchemaName name) {
  const std::string sql = "PRAGMA " + std::string(name.text());
  return query_single_row(connection, sql, {}, read_integer_column);
}

}  // namespace korvane::db
