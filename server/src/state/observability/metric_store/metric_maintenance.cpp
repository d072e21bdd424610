#include "state/observability/metric_store/metric_maintenance.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "state/observability/metric_store/metric_rollup.hpp"
#include "state/observability/metric_store/metric_sql.hpp"
#include "state/observability/operation_log/operation_event.hpp"

namespace korvane::metrics {
namespace {

constexpr std::string_view kSelectExpired =
    "SELECT bucket_start_utc,bucket_width_seconds FROM metric_buckets WHERE bucket_width_seconds=?1 AND "
    "bucket_start_utc<=?2 ORDER BY bucket_start_utc LIMIT ?3";
constexpr std::string_view kDeleteBucket =
    "DELETE FROM metric_buckets WHERE bucket_start_utc=?1 AND bucket_width_seconds=?2";
constexpr std::string_view kDeleteAudit =
    "DELETE FROM audit_events WHERE id IN (SELECT id FROM audit_events WHERE occurred_at < ?1 ORDER BY occurred_at "
    "LIMIT ?2)";

std::int64_t as_limit(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

void write_skip_line() {
  std::string line(kClockRollbackLine);
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

std::expected<void, MetricError> run_rollups(db::Connection& connection, const RollupBoundaries& bounds,
                                             const MaintenanceRequest& request) {
  struct Planned {
    RollupStep step;
    std::uint32_t least_days;
  };
  const Planned steps[] = {
      {{kMinuteWidth, kFiveMinuteWidth, bounds.five_minute}, 2},
      {{kFiveMinuteWidth, kHalfHourWidth, bounds.half_hour}, 8},
      {{kHalfHourWidth, kTwoHourWidth, bounds.two_hour}, 31},
  };
  std::uint64_t budget = request.rollup_budget;
  for (const auto& planned : steps) {
    if (request.retention_days < planned.least_days) continue;
    while (budget > 0) {
      auto counts = rollup_metric_buckets(connection, planned.step, 1);
      if (!counts) return std::unexpected(counts.error());
      if (counts->targets_written == 0) break;
      if (counts->targets_written > budget) return std::unexpected(MetricError::StorageFailed);
      budget -= counts->targets_written;
      std::this_thread::yield();
    }
    if (budget == 0) break;
  }
  return {};
}

std::expected<void, MetricError> prune_buckets(db::Connection& connection, std::int64_t cutoff,
                                               std::uint64_t limit) {
  return detail::in_transaction(connection, "BEGIN IMMEDIATE", [&]() -> std::expected<void, MetricError> {
    std::vector<std::pair<std::int64_t, std::int64_t>> expired;
    for (const std::int64_t width : {kMinuteWidth, kFiveMinuteWidth, kHalfHourWidth, kTwoHourWidth}) {
      std::int64_t last_start = 0;
      if (__builtin_sub_overflow(cutoff, width, &last_start)) continue;
      auto select = detail::prepare(connection, kSelectExpired);
      if (!select) return std::unexpected(select.error());
      for (auto bound : {select->bind(1, width), select->bind(2, last_start), select->bind(3, as_limit(limit))}) {
        if (!bound) return bound;
      }
      for (;;) {
        auto has_row = select->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) break;
        auto start = select->integer(0);
        auto row_width = select->integer(1);
        if (!start || !row_width) return std::unexpected(MetricError::StorageFailed);
        expired.emplace_back(*start, *row_width);
      }
    }
    std::sort(expired.begin(), expired.end());
    if (expired.size() > limit) expired.resize(static_cast<std::size_t>(limit));
    for (const auto& [start, width] : expired) {
      std::int64_t end = 0;
      if (__builtin_add_overflow(start, width, &end)) return std::unexpected(MetricError::ConstraintFailed);
      if (end > cutoff) continue;
      auto remove = detail::prepare(connection, kDeleteBucket);
      if (!remove) return std::unexpected(remove.error());
      if (auto a = remove->bind(1, start); !a) return a;
      if (auto b = remove->bind(2, width); !b) return b;
      auto deleted = remove->run();
      if (!deleted) return std::unexpected(deleted.error());
      if (*deleted != 1) return std::unexpected(MetricError::StorageFailed);
    }
    return {};
  });
}

std::expected<void, MetricError> prune_audit_rows(db::Connection& connection, std::int64_t cutoff,
                                                  std::uint64_t limit) {
  std::int64_t millis = 0;
  if (__builtin_mul_overflow(cutoff, std::int64_t{1000}, &millis)) return std::unexpected(MetricError::ConstraintFailed);
  const auto text = operation_log::format_utc_millis(millis);
  if (!text) return std::unexpected(MetricError::ConstraintFailed);
  auto remove = detail::prepare(connection, kDeleteAudit);
  if (!remove) return std::unexpected(remove.error());
  if (auto a = remove->bind_text(1, *text); !a) return a;
  if (auto b = remove->bind(2, as_limit(limit)); !b) return b;
  auto deleted = remove->run();
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace

std::expected<MaintenanceOutcome, MetricError> run_metric_maintenance(db::Connection& connection,
                                                                      MaintenanceState& state,
                                                                      const MaintenanceRequest& request) {
  if (state.last_now && request.now < *state.last_now) {
    write_skip_line();
    return MaintenanceOutcome::SkippedAfterClockRollback;
  }
  const auto cutoff = detail::minus_days(request.now, request.retention_days);
  const auto bounds = rollup_boundaries(request.now);
  if (!cutoff || !bounds) return std::unexpected(MetricError::ConstraintFailed);
  if (state.boundaries && (bounds->five_minute < state.boundaries->five_minute ||
                           bounds->half_hour < state.boundaries->half_hour ||
                           bounds->two_hour < state.boundaries->two_hour)) {
    write_skip_line();
    return MaintenanceOutcome::SkippedAfterClockRollback;
  }
  if (auto rolled = run_rollups(connection, *bounds, request); !rolled) return std::unexpected(rolled.error());
  if (auto pruned = prune_buckets(connection, *cutoff, request.prune_limit); !pruned) {
    return std::unexpected(pruned.error());
  }
  if (auto audited = prune_audit_rows(connection, *cutoff, request.prune_limit); !audited) {
    return std::unexpected(audited.error());
  }
  state.boundaries = *bounds;
  state.last_now = request.now;
  return MaintenanceOutcome::Ran;
}

}  // namespace korvane::metrics
