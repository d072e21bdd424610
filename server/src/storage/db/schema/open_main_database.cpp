#include "storage/db/schema/open_main_database.hpp"

#include "storage/db/schema/migration_runner.hpp"

namespace korvane::db::schema {

std::expected<MainDatabase, StoreError> open_main_database(const std::filesystem::path& path) {
  MainDatabase database(path);
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto migrated = run_schema_migrations(*connection); !migrated) {
    return std::unexpected(std::move(migrated.error()));
  }
  return database;
}

}  // namespace korvane::db::schema
