#pragma once
// The failure of one statement in the thin SQLite layer (prepare, bind, step or reading a row).
// Produced by the statement layer of this module; stores carry it inside StoreError::Storage.

#include <optional>
#include <string>

namespace korvane::db {

enum class SqliteErrorKind {
  SqliteFailure,           // SQLite returned an error code
  MultipleStatement,       // the text holds a second statement
  InvalidParameterCount,   // supplied values differ from the statement's parameters
  QueryReturnedNoRows,     // a single-row query found no row
  InvalidColumnIndex,      // the reader asked for a column beyond the row
  InvalidColumnType,       // the stored class does not suit the requested target
  Utf8Error,               // a TEXT value is not valid UTF-8
  ExecuteReturnedResults,  // a statement run for its changes produced a row
};

struct SqliteError {
  SqliteErrorKind kind = SqliteErrorKind::SqliteFailure;
  // SqliteFailure: the primary and extended result codes and SQLite's message, when it gave one.
  int primary_code = 0;
  int extended_code = 0;
  std::optional<std::string> message;
  // InvalidParameterCount.
  int supplied = 0;
  int expected = 0;
  // InvalidColumnIndex, InvalidColumnType, Utf8Error.
  int column = 0;
  // InvalidColumnType: the column's name and SQLite's storage class (SQLITE_INTEGER ...).
  std::string column_name;
  int storage_class = 0;

  static SqliteError failure(int extended_code, std::optional<std::string> message);
  static SqliteError of_kind(SqliteErrorKind kind);
  static SqliteError parameter_count(int supplied, int expected);
  static SqliteError column_index(int column);
  static SqliteError column_type(int column, std::string column_name, int storage_class);
  static SqliteError utf8(int column);

  // The failure's own text: SQLite's message with its code, or the layer's description.
  std::string to_string() const;

  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

// "INTEGER", "REAL", "TEXT", "BLOB" or "NULL" for a SQLite storage class.
const char* storage_class_name(int storage_class);

}  // namespace korvane::db
