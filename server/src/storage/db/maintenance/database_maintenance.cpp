#include "storage/db/maintenance/database_maintenance.hpp"

namespace korvane::db {
namespace {

constexpr std::string_view kIntegrityCheck = "PRAGMA integrity_check";
constexpr std::string_view kWalCheckpointTruncate = "PRAGMA wal_checkpoint(TRUNCATE)";

}  // namespace

std::expected<std::string, SqliteError> run_integrity_check(Connection& connection) {
  return query_single_row(connection, kIntegrityCheck, {}, read_text_column);
}

std::expected<WalCheckpointResult, SqliteError> run_wal_checkpoint_truncate(Connection& connection) {
  return query_single_row(connection, kWalCheckpointTruncate, {},
                          [](const Row& row) -> std::expected<WalCheckpointResult, SqliteError> {
                            auto busy = row.integer(0);
                            if (!busy) return std::unexpected(busy.error());
                            auto log = row.integer(1);
                            if (!log) return std::unexpected(log.error());
                            auto done = row.integer(2);
                            if (!done) return std::unexpected(done.error());
                            return WalCheckpointResult{*busy != 0, *log, *done};
                          });
}

}  // namespace korvane::db
