#pragma once
// Opening main.sqlite at start-up: the file is created when missing, its schema brought to the
// current level and verified, and the handle returned. Blocking; run once on the blocking pool.

#include <expected>
#include <filesystem>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db::schema {

// Opens the file (creating it), brings its schema to the current level and verifies it, and
// returns the handle. Migration failures come back unchanged; a file written by a newer program
// is UnsupportedMigration and is left exactly as it was.
[[nodiscard]] std::expected<MainDatabase, StoreError> open_main_database(const std::filesystem::path& path);

}  // namespace korvane::db::schema
