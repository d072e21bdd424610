#include "persistence/open_main_database.hpp"

#include "persistence/migration_runner.hpp"

namespace korvane::persistence {

std::expected<MainDatabase, StoreError> open_main_database(const std::filesystem::path& path) {
  MainDatabase database(path);
  auto connection = configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto migrated = run_schema_migrations(*connection); !migrated) {
    return std::unexpected(std::move(migrated.error()));
  }
  return database;
}

}  // namespace korvane::persistence
