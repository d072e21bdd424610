#include "storage/db/schema/migration_runner.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "storage/db/main_database.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/migration_steps.hpp"
#include "storage/db/schema/runtime_document_upgrades.hpp"
#include "storage/db/schema/schema_checks.hpp"
#include "storage/db/schema/schema_queries.hpp"
#include "storage/db/schema/schema_verification.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db::schema {
namespace {

constexpr std::string_view kBegin = "BEGIN DEFERRED";
constexpr std::string_view kCommit = "COMMIT";
constexpr std::string_view kCreateHistory =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at "
    "INTEGER NOT NULL, checksum TEXT NOT NULL)";
constexpr std::string_view kRecordStep =
    "INSERT INTO schema_migrations (version, applied_at, checksum) VALUES (?1, unixepoch(), ?2)";

// Steps whose recorded row is accepted only while user_version lies between the step and the
// current level.
constexpr bool step_requires_user_version_check(std::int64_t version) {
  return version >= 9 && version <= 11;
}

[[nodiscard]] std::expected<void, StoreError> run_batch(Connection& connection, std::string_view sql) {
  return as_store_result(execute_batch(connection, sql));
}

[[nodiscard]] std::expected<std::int64_t, StoreError> user_version(Connection& connection) {
  return as_store_result(read_pragma_integer(connection, "user_version"));
}

// UnsupportedMigration when the recorded history or user_version goes past the current level.
[[nodiscard]] std::expected<void, StoreError> refuse_level_newer_than_current(Connection& connection,
                                                                             bool has_history) {
  if (has_history) {
    auto max_version = as_store_result(read_max_recorded_version(connection));
    if (!max_version) return std::unexpected(std::move(max_version.error()));
    if (*max_version && **max_version > kCurrentSchemaLevel) {
      return std::unexpected(StoreError::unsupported_migration(**max_version));
    }
  }
  auto level = user_version(connection);
  if (!level) return std::unexpected(std::move(level.error()));
  if (*level > kCurrentSchemaLevel) return std::unexpected(StoreError::unsupported_migration(*level));
  return {};
}

// Before anything is written: the level the database is at, refusing one written by a newer
// program or one with a version but no history.
[[nodiscard]] std::expected<std::int64_t, StoreError> read_starting_level(Connection& connection) {
  auto history_tables = as_store_result(count_history_tables(connection));
  if (!history_tables) return std::unexpected(std::move(history_tables.error()));
  const bool has_history = *history_tables == 1;
  if (auto known = refuse_level_newer_than_current(connection, has_history); !known) {
    return std::unexpected(std::move(known.error()));
  }
  auto level = user_version(connection);
  if (!level) return level;
  if (!has_history && *level != 0) return std::unexpected(invalid_schema());
  return level;
}

// One step of the walk: skipped when recorded under its name, applied and recorded otherwise,
// then checked either way.
[[nodiscard]] std::expected<void, StoreError> walk_step(MigrationRun& run, std::int64_t version) {
  Connection& connection = run.connection;
  // No row, or a NULL checksum, means the step is not applied yet.
  auto recorded = absent_when_no_row(migration_checksum_lookup(connection, version));
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (*recorded && **recorded) {
    if (***recorded != migration_name(version)) return std::unexpected(invalid_schema());
    if (step_requires_user_version_check(version)) {
      auto level = user_version(connection);
      if (!level) return std::unexpected(std::move(level.error()));
      if (*level < version || *level > kCurrentSchemaLevel) return std::unexpected(invalid_schema());
    }
  } else {
    if (auto applied = apply_migration_step(run, version); !applied) return applied;
    auto inserted = as_store_result(execute_statement(connection, kRecordStep,
                                               {version, migration_name(version)}));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
  }
  return verify_after_step(connection, version);
}

[[nodiscard]] std::expected<void, StoreError> walk(MigrationRun& run, std::int64_t target) {
  Connection& connection = run.connection;
  if (auto begun = run_batch(connection, kBegin); !begun) return begun;
  auto level = read_starting_level(connection);
  if (!level) return std::unexpected(std::move(level.error()));
  if (auto created = run_batch(connection, kCreateHistory); !created) return created;
  if (auto history = check_recorded_migrations(connection); !history) return history;

  if (*level == kCurrentSchemaLevel && target == kCurrentSchemaLevel) {
    // Already current: prove the whole schema and write nothing.
    if (auto proved = verify_user_state_orders_v71(connection); !proved) return proved;
    return run_batch(connection, kCommit);
  }
  if (*level > target) return std::unexpected(invalid_schema());

  for (std::int64_t version = 1; version <= target; ++version) {
    if (auto stepped = walk_step(run, version); !stepped) return stepped;
  }
  // The level-71 check is also the check after step 71, which the walk has just run.
  const std::string set_level = fmt::format("PRAGMA user_version = {}", target);
  if (auto set = run_batch(connection, set_level); !set) return set;
  return run_batch(connection, kCommit);
}

[[nodiscard]] std::expected<void, StoreError> run_walk(Connection& connection, std::int64_t target) {
  MigrationRun run{connection, std::nullopt};
  auto result = walk(run, target);
  if (!result) {
    rollback_if_in_transaction(connection);
    return result;
  }
  if (run.capped_max_sessions) {
    fmt::print(stderr, "KORVANE_SETTINGS_MAX_SESSIONS_CLAMPED previous={} ceiling={}\n",
               *run.capped_max_sessions, kMaxSessionsCeiling);
  }
  return {};
}

}  // namespace

std::expected<void, StoreError> run_schema_migrations(Connection& connection) {
  return run_walk(connection, kCurrentSchemaLevel);
}

std::expected<void, StoreError> refuse_newer_level(Connection& connection) {
  auto history_tables = as_store_result(count_history_tables(connection));
  if (!history_tables) return std::unexpected(std::move(history_tables.error()));
  return refuse_level_newer_than_current(connection, *history_tables == 1);
}

std::expected<void, StoreError> run_migrations_up_to(Connection& connection, std::int64_t level) {
  if (level < 1 || level > kCurrentSchemaLevel) return std::unexpected(invalid_schema());
  return run_walk(connection, level);
}

}  // namespace korvane::db::schema
