#include "storage/db/sqlite_error.hpp"

#include <sqlite3.h>

#include <fmt/core.h>

namespace korvane::db {

SqliteError SqliteError::failure(int extended_code, std::optional<std::string> message) {
  SqliteError error;
  error.kind = SqliteErrorKind::SqliteFailure;
  error.primary_code = extended_code & 0xff;
  error.extended_code = extended_code;
  error.message = std::move(message);
  return error;
}

SqliteError SqliteError::of_kind(SqliteErrorKind kind) {
  SqliteError error;
  error.kind = kind;
  return error;
}

SqliteError SqliteError::parameter_count(int supplied, int expected) {
  SqliteError error = of_kind(SqliteErrorKind::InvalidParameterCount);
  error.supplied = supplied;
  error.expected = expected;
  return error;
}

SqliteError SqliteError::column_index(int column) {
  SqliteError error = of_kind(SqliteErrorKind::InvalidColumnIndex);
  error.column = column;
  return error;
}

SqliteError SqliteError::column_type(int column, std::string column_name, int storage_class) {
  SqliteError error = of_kind(SqliteErrorKind::InvalidColumnType);
  error.column = column;
  error.column_name = std::move(column_name);
  error.storage_class = storage_class;
  return error;
}

SqliteError SqliteError::utf8(int column) {
  SqliteError error = of_kind(SqliteErrorKind::Utf8Error);
  error.column = column;
  return error;
}

const char* storage_class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

std::string SqliteError::to_string() const {
  switch (kind) {
    case SqliteErrorKind::SqliteFailure:
      if (message) return fmt::format("{} (code {})", *message, extended_code);
      return fmt::format("Error code {}: {} (code {})", extended_code, sqlite3_errstr(extended_code),
                         extended_code);
    case SqliteErrorKind::MultipleStatement:
      return "Multiple statements provided";
    case SqliteErrorKind::InvalidParameterCount:
      return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", supplied,
                         expected);
    case SqliteErrorKind::QueryReturnedNoRows:
      return "Query returned no rows";
    case SqliteErrorKind::InvalidColumnIndex:
      return fmt::format("Invalid column index: {}", column);
    case SqliteErrorKind::InvalidColumnType:
      return fmt::format("Invalid column type {} at index: {}, name: {}",
                         storage_class_name(storage_class), column, column_name);
    case SqliteErrorKind::Utf8Error:
      return fmt::format("Invalid UTF-8 text at column index: {}", column);
    case SqliteErrorKind::ExecuteReturnedResults:
      return "Execute returned results - did you mean to call query?";
  }
  return "unknown SQLite layer failure";
}

}  // namespace korvane::db
