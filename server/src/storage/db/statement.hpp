#pragma once
// The statement layer over the SQLite C API: bound values, typed reads of one row, single-row
// queries, statement execution, batches and pragma reads. Every read is strict about SQLite's
// storage class (no widening, no narrowing). Used by every store on the connection it is given.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "storage/db/schema_name.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/sqlite_error.hpp"

namespace korvane::db {

using Blob = std::vector<std::uint8_t>;

struct BlobView {
  std::span<const std::uint8_t> bytes;
};

// One positional value: a text (bound with its length, so it may hold NUL), a 64-bit integer or
// a BLOB (an empty one is bound as a zero-length BLOB). The viewed bytes are copied at bind time.
class SqlValue {
 public:
  SqlValue(std::string_view text) : value_(text) {}        // NOLINT(google-explicit-constructor)
  SqlValue(const char* text) : value_(std::string_view(text)) {}  // NOLINT
  SqlValue(const std::string& text) : value_(std::string_view(text)) {}  // NOLINT
  SqlValue(std::int64_t integer) : value_(integer) {}      // NOLINT
  SqlValue(int integer) : value_(std::int64_t{integer}) {}  // NOLINT
  SqlValue(BlobView blob) : value_(blob) {}                // NOLINT

  const std::variant<std::string_view, std::int64_t, BlobView>& value() const { return value_; }

 private:
  std::variant<std::string_view, std::int64_t, BlobView> value_;
};

// The current row of a stepped statement, read column by column (columns from 0).
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  [[nodiscard]] std::expected<std::int64_t, SqliteError> integer(int column) const;
  [[nodiscard]] std::expected<bool, SqliteError> boolean(int column) const;
  [[nodiscard]] std::expected<std::string, SqliteError> text(int column) const;
  // The text (checked UTF-8) where the statement holds it, without a copy: valid until the
  // statement steps again or is reset.
  [[nodiscard]] std::expected<std::string_view, SqliteError> text_view(int column) const;
  [[nodiscard]] std::expected<std::optional<std::string>, SqliteError> optional_text(int column) const;
  [[nodiscard]] std::expected<std::optional<std::string_view>, SqliteError> optional_text_view(int column) const;
  [[nodiscard]] std::expected<Blob, SqliteError> blob(int column) const;
  [[nodiscard]] std::expected<std::optional<Blob>, SqliteError> optional_blob(int column) const;
  // The blob's bytes where the statement holds them, without a copy: valid until the statement
  // steps again or is reset.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, SqliteError> blob_view(int column) const;
  [[nodiscard]] std::expected<std::optional<std::span<const std::uint8_t>>, SqliteError> optional_blob_view(
      int column) const;
  [[nodiscard]] std::expected<std::optional<std::int64_t>, SqliteError> optional_integer(int column) const;
  // The stored class of a column (SQLITE_INTEGER ...), after the index check.
  [[nodiscard]] std::expected<int, SqliteError> storage_class(int column) const;

 private:
  [[nodiscard]] SqliteError column_type_error(int column, int stored) const;
  [[nodiscard]] std::expected<int, SqliteError> require_class(int column, int wanted) const;
  // NULL as an empty optional, any other value through the strict reader.
  template <class T>
  [[nodiscard]] std::expected<std::optional<T>, SqliteError> optional_column(
      int column, std::expected<T, SqliteError> (Row::*read)(int) const) const;
  sqlite3_stmt* stmt_;
};

// Building blocks of the queries below.
namespace detail {
// Copied: SQLite keeps its own copy of each text and blob. Borrowed: it reads them where they
// are, so they must stay alive and unchanged until the statement is reset and its bindings
// cleared (a caller that binds, steps and resets within one call).
enum class BoundBytes : std::uint8_t { Copied, Borrowed };
[[nodiscard]] std::expected<void, SqliteError> bind_values(Connection& connection, sqlite3_stmt* stmt,
                                             std::span<const SqlValue> values,
                                             BoundBytes bytes = BoundBytes::Copied);
// True when the step produced a row, false when the statement is done.
[[nodiscard]] std::expected<bool, SqliteError> step(Connection& connection, sqlite3_stmt* stmt);

class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit();

 private:
  sqlite3_stmt* stmt_;
};

template <class Reader>
using ReaderResult = std::invoke_result_t<Reader&, const Row&>;
}  // namespace detail

// Runs a statement that the caller prepared (and keeps): binds the values, steps once and hands
// the first row to the reader. No row is QueryReturnedNoRows; later rows are never stepped.
template <class Reader>
[[nodiscard]] detail::ReaderResult<Reader> query_prepared_single_row(Connection& connection, sqlite3_stmt* stmt,
                                                       std::span<const SqlValue> values,
                                                       Reader&& reader) {
  detail::ResetOnExit reset(stmt);
  if (auto bound = detail::bind_values(connection, stmt, values); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  auto has_row = detail::step(connection, stmt);
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::unexpected(SqliteError::of_kind(SqliteErrorKind::QueryReturnedNoRows));
  return reader(Row(stmt));
}

// Reads the first row of a text of one statement with the reader, on the connection's kept
// statement for that text.
template <class Reader>
[[nodiscard]] detail::ReaderResult<Reader> query_single_row(Connection& connection, std::string_view sql,
                                              std::span<const SqlValue> values, Reader&& reader) {
  auto stmt = connection.statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return query_prepared_single_row(connection, stmt->get(), values, std::forward<Reader>(reader));
}

template <class Reader>
[[nodiscard]] detail::ReaderResult<Reader> query_single_row(Connection& connection, std::string_view sql,
                                              std::initializer_list<SqlValue> values,
                                              Reader&& reader) {
  return query_single_row(connection, sql, std::span<const SqlValue>(values.begin(), values.size()),
                          std::forward<Reader>(reader));
}

// Reads every row with the reader, in the order SQLite returns them.
template <class Reader>
[[nodiscard]] auto query_rows(Connection& connection, std::string_view sql, std::initializer_list<SqlValue> values,
                Reader&& reader)
    -> std::expected<std::vector<typename detail::ReaderResult<Reader>::value_type>, SqliteError> {
  using Value = typename detail::ReaderResult<Reader>::value_type;
  auto stmt = connection.statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = detail::bind_values(
          connection, stmt->get(), std::span<const SqlValue>(values.begin(), values.size()));
      !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  std::vector<Value> rows;
  for (;;) {
    auto has_row = detail::step(connection, stmt->get());
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return rows;
    auto value = reader(Row(stmt->get()));
    if (!value) return std::unexpected(std::move(value.error()));
    rows.push_back(std::move(*value));
  }
}

// Runs one statement for its changes: returns SQLite's change count for it. A row is
// ExecuteReturnedResults.
[[nodiscard]] std::expected<std::int64_t, SqliteError> execute_statement(Connection& connection,
                                                           std::string_view sql,
                                                           std::span<const SqlValue> values);
[[nodiscard]] std::expected<std::int64_t, SqliteError> execute_statement(Connection& connection,
                                                           std::string_view sql,
                                                           std::initializer_list<SqlValue> values = {});

// Runs a text of one or more statements separated by semicolons, in order, without parameters.
// Rows that a statement produces (a pragma that answers) are stepped over. A text of one
// statement ("BEGIN IMMEDIATE", "COMMIT") runs on the connection's kept statement.
[[nodiscard]] std::expected<void, SqliteError> execute_batch(Connection& connection, std::string_view sql);

// "PRAGMA " + name, column 0 of the first row as an integer.
[[nodiscard]] std::expected<std::int64_t, SqliteError> read_pragma_integer(Connection& connection, SchemaName name);

// Column readers for the common one-column queries.
[[nodiscard]] inline std::expected<std::int64_t, SqliteError> read_integer_column(const Row& row) {
  return row.integer(0);
}
[[nodiscard]] inline std::expected<std::string, SqliteError> read_text_column(const Row& row) {
  return row.text(0);
}
[[nodiscard]] inline std::expected<bool, SqliteError> read_boolean_column(const Row& row) {
  return row.boolean(0);
}
[[nodiscard]] inline std::expected<std::optional<std::string>, SqliteError> read_optional_text_column(
    const Row& row) {
  return row.optional_text(0);
}

}  // namespace korvane::db
