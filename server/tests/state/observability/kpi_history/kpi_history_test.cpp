// The KPI history: one point per minute, points of the same minute replacing the newest, time
// going backwards ignored, one day and the capacity kept.

#include "state/observability/kpi_history/kpi_history.hpp"

#include <gtest/gtest.h>

namespace korvane::kpi_history {
namespace {

constexpr std::int64_t kNoon = 1'700'049'600;  // 2023-11-15T12:00:00Z

KpiSample sample(double value) {
  KpiSample s;
  s.fill(value);
  return s;
}

TEST(KpiHistory, PointsOfOneMinuteReplaceEachOtherAndEarlierOnesAreIgnored) {
  KpiHistory history;
  record_kpi_point(history, kNoon + 10, sample(1));
  record_kpi_point(history, kNoon + 40, sample(2));
  record_kpi_point(history, kNoon + 65, sample(3));
  record_kpi_point(history, kNoon - 1, sample(4));  // 11:59:59 after 12:01:05: nothing changes
  for (const auto& series : history.series) {
    ASSERT_EQ(series.points.size(), 2u);
    EXPECT_EQ(series.points[0], (KpiPoint{2.0, kNoon + 40, "2023-11-15T12:00:40Z"}));
    EXPECT_EQ(series.points[1], (KpiPoint{3.0, kNoon + 65, "2023-11-15T12:01:05Z"}));
  }
  KpiSample partly;
  partly[0] = 9;
  record_kpi_point(history, kNoon + 70, partly);  // an absent value still replaces
  EXPECT_EQ(history.series[0].points.back().value, 9.0);
  EXPECT_EQ(history.series[1].points.back().value, std::nullopt);
}

TEST(KpiHistory, ADayOfPointsWithinTheCapacity) {
  KpiHistory history;
  for (std::int64_t minute = 0; minute < 25 * 60; ++minute) record_kpi_point(history, kNoon + 60 * minute, sample(1));
  const auto& points = history.series[3].points;
  ASSERT_EQ(points.size(), 1440u);
  // The point exactly a day older than the newest survives the cutoff but not the capacity.
  EXPECT_EQ(points.back().at - points.front().at, 86400 - 60);
}

TEST(KpiHistory, StoredRowsRefillTheSeriesInOrder) {
  metrics::MinuteRow row;
  row.bucket_start = 86400;
  row.cpu_average = 12;
  row.memory_average = 2048;
  row.activity.online_users = 5;
  row.activity.disk_free_bytes = 1000;
  KpiHistory history;
  load_kpi_history(history, {row});
  EXPECT_EQ(history.series[0].points.front(), (KpiPoint{5.0, 86400, "1970-01-02T00:00:00Z"}));
  EXPECT_EQ(history.series[3].points.front().value, 12.0);
  EXPECT_EQ(history.series[4].points.front().value, 2048.0);
  EXPECT_EQ(history.series[9].points.front().value, 1000.0);
  EXPECT_EQ(history.series[1].points.front().value, std::nullopt);
  EXPECT_EQ(series_word(history.series[9].id), "disk_free_bytes");
}

}  // namespace
}  // namespace korvane::kpi_history
