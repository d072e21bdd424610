#include "state/observability/kpi_history/activity_series.hpp"

#include <limits>

#include "storage/db/utc_time_text.hpp"

namespace korvane::kpi_history {

std::uint64_t activity_last_day(observability::ActivityCounter& counter) {
  std::uint64_t total = counter.current.load(std::memory_order_relaxed);
  for (const auto& minute : counter.history.copy_even_if_poisoned()) {
    if (__builtin_add_overflow(total, minute.count, &total)) return std::numeric_limits<std::uint64_t>::max();
  }
  return total;
}

std::optional<ActivitySeries> snapshot_activity_series(observability::ActivityCounter& counter, MetricSeriesId id,
                                                       bool newest_only) {
  auto points = counter.history.with([newest_only](std::deque<observability::MinuteCount>& ring)
                                         -> std::optional<std::vector<ActivityPoint>> {
    std::vector<ActivityPoint> out;
    const std::size_t first = newest_only && !ring.empty() ? ring.size() - 1 : 0;
    for (std::size_t i = first; i < ring.size(); ++i) {
      auto time = db::format_utc_seconds(ring[i].minute_start);
      if (!time || ring[i].minute_start < 0) return std::nullopt;
      out.push_back(ActivityPoint{std::move(*time), ring[i].count});
    }
    return out;
  });
  if (!points || !*points) return std::nullopt;
  return ActivitySeries{std::move(**points), 60, id};
}

}  // namespace korvane::kpi_history
