#include "storage/db/nullable_statement.hpp"

#include <sqlite3.h>

#include <variant>
#include <vector>

namespace korvane::db {
namespace {

int bind_one(sqlite3_stmt* stmt, int position, const OptionalSqlValue& value) {
  if (!value) return sqlite3_bind_null(stmt, position);
  const auto& held = value->value();
  if (const auto* text = std::get_if<std::string_view>(&held)) {
    // An empty text must stay a text, not NULL: give SQLite a valid pointer.
    return sqlite3_bind_text64(stmt, position, text->empty() ? "" : text->data(), text->size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (const auto* integer = std::get_if<std::int64_t>(&held)) {
    return sqlite3_bind_int64(stmt, position, *integer);
  }
  const auto& blob = std::get<BlobView>(held).bytes;
  return blob.empty() ? sqlite3_bind_zeroblob(stmt, position, 0)
                      : sqlite3_bind_blob64(stmt, position, blob.data(), blob.size(),
                                            SQLITE_TRANSIENT);
}

}  // namespace

std::expected<std::int64_t, SqliteError> execute_optional_statement(
    Connection& connection, std::string_view sql, std::initializer_list<OptionalSqlValue> values) {
  auto stmt = connection.statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  const int expected = sqlite3_bind_parameter_count(stmt->get());
  const int supplied = static_cast<int>(values.size());
  if (supplied != expected) return std::unexpected(SqliteError::parameter_count(supplied, expected));
  int position = 1;
  for (const OptionalSqlValue& value : values) {
    if (const int rc = bind_one(stmt->get(), position++, value); rc != SQLITE_OK) {
      return std::unexpected(connection.last_error(rc));
    }
  }
  auto has_row = detail::step(connection, stmt->get());
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (*has_row) return std::unexpected(SqliteError::of_kind(SqliteErrorKind::ExecuteReturnedResults));
  return sqlite3_changes64(connection.get());
}

}  // namespace korvane::db
