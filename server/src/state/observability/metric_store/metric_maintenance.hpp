#pragma once
// One metric maintenance pass, run after every completed minute: the rollup of old buckets into
// wider ones, the pruning of buckets and audit rows older than the retention, each with a fixed
// budget per pass, and a guard that skips the pass when the clock went backwards. Run on the
// metric worker's connection.

#include <cstdint>
#include <expected>

#include "state/observability/metric_store/metric_buckets.hpp"
#include "state/observability/metric_store/metric_error.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::metrics {

struct MaintenanceRequest {
  std::uint64_t rollup_budget = 1000;
  std::uint64_t prune_limit = 1000;
  std::int64_t now = 0;
  std::uint32_t retention_days = 90;
};

// What the last successful pass saw; starts empty for each worker.
struct MaintenanceState {
  std::optional<RollupBoundaries> boundaries;
  std::optional<std::int64_t> last_now;
};

enum class MaintenanceOutcome : std::uint8_t { Ran, SkippedAfterClockRollback };

inline constexpr std::string_view kClockRollbackLine = "metric maintenance skipped after clock rollback";

// A skipped pass writes kClockRollbackLine to standard error. The state changes only when the
// pass succeeds.
[[nodiscard]] std::expected<MaintenanceOutcome, MetricError> run_metric_maintenance(db::Connection& connection,
                                                                                    MaintenanceState& state,
                                                                                    const MaintenanceRequest& request);

}  // namespace korvane::metrics
