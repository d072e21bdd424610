#pragma once
// The 71 schema steps of main.sqlite: what applying each one does, with its own conditions on
// the schema it finds. The runner decides whether a step is applied and records it; used by the
// migration runner only.

#include <cstdint>
#include <expected>
#include <optional>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db::schema {

// State of one migration run that a step leaves for after COMMIT.
struct MigrationRun {
  Connection& connection;
  // Step 57 capped the stored session limit: the value before the cap.
  std::optional<std::uint64_t> capped_max_sessions;
};

// Applies step `version` (1 to 71) inside the run's transaction.
[[nodiscard]] std::expected<void, StoreError> apply_migration_step(MigrationRun& run, std::int64_t version);

}  // namespace korvane::db::schema
