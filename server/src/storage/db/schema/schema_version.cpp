#include "storage/db/schema/schema_version.hpp"

#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/schema_checks.hpp"
#include "storage/db/schema/schema_queries.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db::schema {
namespace {

constexpr std::string_view kProbeUserState =
    "SELECT user_id, generic_wallop_preference FROM user_state LIMIT 0";

}  // namespace

std::expected<void, StoreError> check_schema_version(const MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto level = as_store_result(read_pragma_integer(*connection, "user_version"));
  if (!level) return std::unexpected(std::move(level.error()));
  if (*level != kCurrentSchemaLevel) return std::unexpected(invalid_schema());
  auto max_version = as_store_result(read_max_recorded_version(*connection));
  if (!max_version) return std::unexpected(std::move(max_version.error()));
  if (*max_version != kCurrentSchemaLevel) return std::unexpected(invalid_schema());  // NULL too
  return {};
}

std::expected<void, StoreError> probe_user_state_table(const MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // A fresh statement: preparing is the probe, and a kept one would not notice a table dropped
  // since it was prepared.
  auto prepared = prepare_single_statement(*connection, kProbeUserState);
  if (!prepared) return std::unexpected(StoreError(std::move(prepared.error())));
  return {};
}

std::expected<void, StoreError> verify_migration_history(Connection& connection) {
  auto level = as_store_result(read_pragma_integer(connection, "user_version"));
  if (!level) return std::unexpected(std::move(level.error()));
  if (*level < 1 || *level > kCurrentSchemaLevel) return std::unexpected(invalid_schema());
  auto history_tables = as_store_result(count_history_tables(connection));
  if (!history_tables) return std::unexpected(std::move(history_tables.error()));
  if (*history_tables != 1) return std::unexpected(invalid_schema());
  return check_recorded_migrations(connection);
}

std::expected<void, StoreError> verify_database_file_migrations(const std::filesystem::path& path) {
  auto connection = open_connection(path, kOpenReadOnly);
  if (!connection) return std::unexpected(StoreError(std::move(connection.error())));
  return verify_migration_history(*connection);
}

}  // namespace korvane::db::schema
