#pragma once
// The schema migration runner of main.sqlite: brings a database of any earlier level (an empty
// file included) to the current level in one transaction, proving the schema after every step,
// or refuses it and leaves it exactly as it was. Run by open_main_database on its connection.

#include <cstdint>
#include <expected>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db::schema {

// The connection must be configured as configure_connection does (foreign keys on, WAL). At most one line
// goes to stderr, after COMMIT, when step 57 capped the stored session limit.
[[nodiscard]] std::expected<void, StoreError> run_schema_migrations(Connection& connection);

// UnsupportedMigration when the database was written by a newer program (its user_version or its
// recorded history past the current level); reads only, so it suits a read-only connection.
[[nodiscard]] std::expected<void, StoreError> refuse_newer_level(Connection& connection);

// For tests and fixtures: the same walk, stopped after step `level` (1 to the current level), leaving the
// database consistent at that level. A database already beyond it is InvalidSchema.
[[nodiscard]] std::expected<void, StoreError> run_migrations_up_to(Connection& connection, std::int64_t level);

}  // namespace korvane::db::schema
