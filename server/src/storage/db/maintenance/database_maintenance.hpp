#pragma once
// The two maintenance pragmas of main.sqlite: the integrity check that the backup workers run on
// a finished copy, and the truncating WAL checkpoint of the shutdown paths and the restore swap.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::db {

// The first row of "PRAGMA integrity_check" ("ok" for a sound file).
[[nodiscard]] std::expected<std::string, SqliteError> run_integrity_check(Connection& connection);

// The three columns of "PRAGMA wal_checkpoint(TRUNCATE)".
struct WalCheckpointResult {
  bool busy = false;
  std::int64_t log_frames = 0;
  std::int64_t checkpointed_frames = 0;
  friend bool operator==(const WalCheckpointResult&, const WalCheckpointResult&) = default;
};
[[nodiscard]] std::expected<WalCheckpointResult, SqliteError> run_wal_checkpoint_truncate(Connection& connection);

}  // namespace korvane::db
