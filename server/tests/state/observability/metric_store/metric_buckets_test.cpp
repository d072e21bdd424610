// Storing completed minutes, reading one-minute rows back and the dashboard series windows.

#include "state/observability/metric_store/metric_buckets.hpp"

#include <cmath>
#include <limits>

#include "metric_store_fixture.hpp"

namespace korvane::metrics {
namespace {

using testing::MetricStoreTest;

MetricBucket minute(std::int64_t start, double cpu, std::uint64_t memory = 4096) {
  return MetricBucket{start, kMinuteWidth, cpu, cpu, static_cast<double>(memory), memory, 1};
}

TEST_F(MetricStoreTest, ASecondMinuteIsADuplicateAndKeepsTheFirstValues) {
  MinuteActivity activity;
  activity.searches = 7;
  auto first = insert_completed_minute(*connection_, minute(600, 12.5), activity);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (MinuteOutcome{MinuteOutcomeKind::Inserted, 600}));
  activity.searches = 99;
  auto second = insert_completed_minute(*connection_, minute(600, 80), activity);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (MinuteOutcome{MinuteOutcomeKind::Duplicate, 600}));
  auto rows = load_minute_rows_since(*connection_, 0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().cpu_average, 12.5);
  EXPECT_EQ(rows->front().activity.searches, 7u);
}

TEST_F(MetricStoreTest, NonFiniteValuesAreNullAndOversizedCountersAreRefused) {
  MinuteActivity activity;
  activity.online_users = std::nan("");
  activity.receive_bytes_per_second = std::numeric_limits<double>::infinity();
  activity.committed_files = 3;
  ASSERT_TRUE(insert_completed_minute(*connection_, minute(60, 1), activity));
  auto rows = load_minute_rows_since(*connection_, 60);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE(rows->front().activity.online_users);
  EXPECT_FALSE(rows->front().activity.receive_bytes_per_second);
  EXPECT_EQ(rows->front().activity.committed_files, 3.0);

  MinuteActivity too_big;
  too_big.disk_free_bytes = std::uint64_t{1} << 63;
  EXPECT_EQ(insert_completed_minute(*connection_, minute(120, 1), too_big).error(), MetricError::ConstraintFailed);
  EXPECT_EQ(count("bucket_start_utc=120"), 0);
}

TEST_F(MetricStoreTest, MinuteRowsAreWidthSixtyFromTheStartOnAndNegativeCountersReadAbsent) {
  plant(0, 60, 1);
  plant(60, 60, 2);
  plant(120, 60, 3);
  plant(300, 300, 4);
  ASSERT_TRUE(db::execute_batch(*connection_, "UPDATE metric_buckets SET searches=-1, transfers=5 WHERE "
                                              "bucket_start_utc=60"));
  auto rows = load_minute_rows_since(*connection_, 60);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).bucket_start, 60);
  EXPECT_FALSE(rows->at(0).activity.searches);
  EXPECT_EQ(rows->at(0).activity.transfers, 5u);
  EXPECT_EQ(rows->at(1).bucket_start, 120);
}

TEST_F(MetricStoreTest, SeriesReadsEachWidthWhereItsBucketsLive) {
  constexpr std::int64_t now = 1'000'000'000;
  const auto bounds = rollup_boundaries(now);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->five_minute, 999'913'500);
  // 7d: 300-second buckets ending in (now - 7d, b5], one-minute buckets ending in (b5, now].
  plant(bounds->five_minute - 300, 300, 1);                   // ends at b5: in
  plant(bounds->five_minute, 300, 2);                          // ends past b5: out
  plant(bounds->five_minute, 60, 3);                           // ends past b5: in
  plant((now - 604800) / 300 * 300 - 300, 300, 4);             // ends before the range: out
  plant(999'999'900 - 60, 60, 5);                              // ends at now - 100: in
  auto week = load_metric_series(*connection_, StatisticsRange::Week, now, 90);
  ASSERT_TRUE(week);
  ASSERT_EQ(week->size(), 3u);
  EXPECT_EQ(week->at(0).cpu_average, 1);
  EXPECT_EQ(week->at(1).cpu_average, 3);
  EXPECT_EQ(week->at(2).cpu_average, 5);
  for (std::size_t i = 1; i < week->size(); ++i) EXPECT_LT(week->at(i - 1).bucket_start, week->at(i).bucket_start);
}

TEST_F(MetricStoreTest, SeriesWindowEdges) {
  constexpr std::int64_t now = 1'000'000'020;
  // A day with one retention day: a bucket ending exactly at now - 86400 is out.
  plant(999'913'560, 60, 2);                       // ends at 999,913,620 = now - 86400: out
  plant(999'913'620, 60, 3);                       // ends one minute later: in
  auto day = load_metric_series(*connection_, StatisticsRange::Day, now, 1);
  ASSERT_TRUE(day);
  ASSERT_EQ(day->size(), 1u);
  EXPECT_EQ(day->front().cpu_average, 3);

  // 90d with 30 retention days starts at now - 30 days, so older two-hour buckets are out.
  plant(now - 40 * 86400 - (now - 40 * 86400) % 7200, 7200, 4);
  auto quarter = load_metric_series(*connection_, StatisticsRange::Quarter, now, 30);
  ASSERT_TRUE(quarter);
  for (const auto& point : *quarter) EXPECT_NE(point.cpu_average, 4);
}

TEST_F(MetricStoreTest, SeriesOfAnEmptyTableIsEmptyAndABrokenRowIsRefused) {
  auto empty = load_metric_series(*connection_, StatisticsRange::Month, 1'000'000'000, 90);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  plant(999'999'000, 60, 50, 10);  // average above maximum
  EXPECT_EQ(load_metric_series(*connection_, StatisticsRange::Day, 1'000'000'000, 90).error(),
            MetricError::ConstraintFailed);
}

// A value of another storage class than its column's is refused, by the series read and the
// one-minute rows read alike (the planted minute reads back when nothing is changed).
TEST_F(MetricStoreTest, AValueOfAnotherStorageClassIsRefused) {
  enum class Read { Series, MinuteRows };
  struct Row {
    const char* set;
    Read read;
  };
  const Row rows[] = {
      {"cpu_average='high'", Read::Series},
      {"cpu_average='high'", Read::MinuteRows},
      {"memory_maximum='big'", Read::Series},
      {"sample_count=1.5", Read::Series},
      {"online_users='many'", Read::MinuteRows},
      {"searches='some'", Read::MinuteRows},
      {"searches=2.5", Read::MinuteRows},
      {"disk_free_bytes=x'00'", Read::MinuteRows},
  };
  constexpr std::int64_t now = 1'000'000'020;
  plant(999'999'900, 60, 2);
  ASSERT_TRUE(load_metric_series(*connection_, StatisticsRange::Day, now, 90));
  ASSERT_TRUE(load_minute_rows_since(*connection_, 0));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.set);
    ASSERT_TRUE(db::execute_batch(*connection_, "DELETE FROM metric_buckets"));
    plant(999'999'900, 60, 2);
    ASSERT_TRUE(db::execute_batch(*connection_, std::string("UPDATE metric_buckets SET ") + row.set));
    if (row.read == Read::Series) {
      auto series = load_metric_series(*connection_, StatisticsRange::Day, now, 90);
      ASSERT_FALSE(series);
      EXPECT_EQ(series.error(), MetricError::StorageFailed);
    } else {
      auto minutes = load_minute_rows_since(*connection_, 0);
      ASSERT_FALSE(minutes);
      EXPECT_EQ(minutes.error(), MetricError::StorageFailed);
    }
  }
}

TEST(MetricBucketRules, RangeTextsAndSpans) {
  const struct {
    StatisticsRange range;
    std::string_view text;
    std::int64_t span;
  } cases[] = {{StatisticsRange::Day, "24h", 86400},
               {StatisticsRange::Week, "7d", 604800},
               {StatisticsRange::Month, "30d", 2592000},
               {StatisticsRange::Quarter, "90d", 7776000}};
  for (const auto& c : cases) {
    EXPECT_EQ(range_text(c.range), c.text);
    EXPECT_EQ(range_span_seconds(c.range), c.span);
  }
  EXPECT_FALSE(rollup_boundaries(std::numeric_limits<std::int64_t>::min()));
}

}  // namespace
}  // namespace korvane::metrics
