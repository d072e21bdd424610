#include "storage/db/schema/open_main_database.hpp"

#include <system_error>

#include "storage/db/schema/migration_runner.hpp"

namespace korvane::db::schema {
namespace {

// A file written by a newer program is refused before the writer is set up: that set-up already
// writes (turning a rollback-journal file to WAL rewrites its header). Any other failure of this
// read-only look is left to the writer's open, which reports it as before.
[[nodiscard]] std::expected<void, StoreError> refuse_newer_file(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return {};
  auto connection = open_connection(path, kOpenReadOnly);
  if (!connection) return {};
  auto known = refuse_newer_level(*connection);
  if (!known && known.error().kind() == StoreErrorKind::UnsupportedMigration) return known;
  return {};
}

}  // namespace

std::expected<MainDatabase, StoreError> open_main_database(const std::filesystem::path& path) {
  if (auto known = refuse_newer_file(path); !known) return std::unexpected(std::move(known.error()));
  MainDatabase database(path);
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto migrated = run_schema_migrations(*connection); !migrated) {
    return std::unexpected(std::move(migrated.error()));
  }
  return database;
}

}  // namespace korvane::db::schema
