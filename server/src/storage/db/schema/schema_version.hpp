#pragma once
// Read-only checks that a database is at the current schema level or carries a consistent
// migration history: the readiness check of the running server, the FaceNap import's target
// check, and the backup and restore workers' check of live, staged and uploaded files.

#include <expected>
#include <filesystem>

#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db::schema {

// user_version and MAX(version) of the history must both be the current level.
[[nodiscard]] std::expected<void, StoreError> check_schema_version(const MainDatabase& database);

// Prepares (without running) a read of user_state's columns; a missing table or column is Storage.
[[nodiscard]] std::expected<void, StoreError> probe_user_state_table(const MainDatabase& database);

// On any open connection: user_version between 1 and the current level, the history table
// present, and its rows exactly 1..user_version with the step names.
[[nodiscard]] std::expected<void, StoreError> verify_migration_history(Connection& connection);

// Opens the file read-only (nothing created, nothing written) and verifies its history.
[[nodiscard]] std::expected<void, StoreError> verify_database_file_migrations(const std::filesystem::path& path);

}  // namespace korvane::db::schema
