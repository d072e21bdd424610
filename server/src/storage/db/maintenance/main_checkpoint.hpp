#pragma once
// Folding the WAL back into main.sqlite before the process exits, restarts itself or reboots the
// host, so that the file alone is complete. Called by the shutdown paths on the blocking pool.

#include <expected>
#include <string_view>

#include "storage/db/maintenance/database_maintenance.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db {

// "PRAGMA wal_checkpoint(TRUNCATE)" on the writer, once no checkpoint of the handle's own runs.
[[nodiscard]] std::expected<WalCheckpointResult, StoreError> run_main_wal_checkpoint(const MainDatabase& database);

// The diagnostic line for a checkpoint outcome at `stage` ("exit", "restart", "reboot"), or
// empty when the checkpoint completed.
std::string describe_checkpoint_outcome(std::string_view stage,
                                        const std::expected<WalCheckpointResult, StoreError>& outcome);

// Runs the checkpoint and writes its degraded line to stderr when it failed or was busy. Never
// fails: the caller goes on with the exit in every case.
void checkpoint_main_database(const MainDatabase& database, std::string_view stage);

}  // namespace korvane::db
