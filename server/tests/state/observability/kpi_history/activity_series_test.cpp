// The activity figures of the dashboard: the last day's count and the minute series.

#include "state/observability/kpi_history/activity_series.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvane::kpi_history {
namespace {

TEST(ActivitySeries, TheLastDayAndTheMinuteSeries) {
  observability::ActivityCounter searches;
  EXPECT_EQ(snapshot_activity_series(searches, MetricSeriesId::Searches, false)->points.size(), 0u);
  searches.add(30);
  ASSERT_TRUE(searches.history.with([](std::deque<observability::MinuteCount>& ring) {
    ring.push_back({0, 5});
    ring.push_back({60, 7});
    ring.push_back({86400, 1});
  }));
  EXPECT_EQ(activity_last_day(searches), 43u);
  const auto all = snapshot_activity_series(searches, MetricSeriesId::Searches, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->expected_cadence_seconds, 60u);
  ASSERT_EQ(all->points.size(), 3u);
  EXPECT_EQ(all->points[0], (ActivityPoint{"1970-01-01T00:00:00Z", 5}));
  const auto newest = snapshot_activity_series(searches, MetricSeriesId::Searches, true);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->points, (std::vector<ActivityPoint>{{"1970-01-02T00:00:00Z", 1}}));

  observability::ActivityCounter full;
  full.add(std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(full.history.with([](std::deque<observability::MinuteCount>& ring) { ring.push_back({0, 2}); }));
  EXPECT_EQ(activity_last_day(full), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace korvane::kpi_history
