#include "storage/db/maintenance/main_checkpoint.hpp"

#include <cstdio>
#include <string>

#include <fmt/core.h>

namespace korvane::db {

std::expected<WalCheckpointResult, StoreError> run_main_wal_checkpoint(const MainDatabase& database) {
  const auto held = database.hold_checkpoints();
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return as_store_result(run_wal_checkpoint_truncate(*connection));
}

std::string describe_checkpoint_outcome(
    std::string_view stage, const std::expected<WalCheckpointResult, StoreError>& outcome) {
  if (!outcome) {
    return fmt::format("KORVANE_MAIN_CHECKPOINT_DEGRADED stage={} error={}", stage,
                       describe_store_error(outcome.error()));
  }
  if (outcome->busy) {
    return fmt::format("KORVANE_MAIN_CHECKPOINT_DEGRADED stage={} busy=1 log={} checkpointed={}",
                       stage, outcome->log_frames, outcome->checkpointed_frames);
  }
  return {};
}

void checkpoint_main_database(const MainDatabase& database, std::string_view stage) {
  const std::string line = describe_checkpoint_outcome(stage, run_main_wal_checkpoint(database));
  if (!line.empty()) fmt::print(stderr, "{}\n", line);
}

}  // namespace korvane::db
