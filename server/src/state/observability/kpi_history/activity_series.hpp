#pragma once
// What the dashboard reads of one activity counter: the count of the last day, and the series
// of its completed minutes (all of the last day, or the newest only) with their UTC times.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/observability/counters/activity_counters.hpp"
#include "state/observability/kpi_history/kpi_history.hpp"

namespace korvane::kpi_history {

// The minute in progress plus every minute of the ring, saturating; read through a poisoned
// history lock.
std::uint64_t activity_last_day(observability::ActivityCounter& counter);

struct ActivityPoint {
  std::string sampled_at_utc;  // "YYYY-MM-DDTHH:MM:SSZ" of the minute's start
  std::uint64_t value = 0;
  friend bool operator==(const ActivityPoint&, const ActivityPoint&) = default;
};

struct ActivitySeries {
  std::vector<ActivityPoint> points;  // oldest first
  std::uint64_t expected_cadence_seconds = 60;
  MetricSeriesId id = MetricSeriesId::Searches;
};

// None when the history lock is poisoned ("activity minute history lock") or a minute start has
// no four-digit year.
std::optional<ActivitySeries> snapshot_activity_series(observability::ActivityCounter& counter, MetricSeriesId id,
                                                       bool newest_only);

}  // namespace korvane::kpi_history
