#pragma once
// Statement execution with values that may be NULL (the plain statement layer binds no NULL),
// for the writes of any store whose columns may hold NULL.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "storage/db/sqlite_error.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db {

// A positional value; nullopt is bound as SQL NULL.
using OptionalSqlValue = std::optional<SqlValue>;

// Runs one statement for its changes, binding ?1, ?2, ... in order; returns the change count.
// A row is ExecuteReturnedResults; a count that differs from the statement's parameters is
// InvalidParameterCount.
[[nodiscard]] std::expected<std::int64_t, SqliteError> execute_optional_statement(
    Connection& connection, std::string_view sql, std::initializer_list<OptionalSqlValue> values);

}  // namespace korvane::db
