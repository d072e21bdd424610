// Rollup of finer buckets into wider ones, and the sample-weighted merge.

#include "state/observability/metric_store/metric_rollup.hpp"

#include "metric_store_fixture.hpp"
#include "state/observability/metric_store/metric_buckets.hpp"

namespace korvane::metrics {
namespace {

using testing::MetricStoreTest;

constexpr std::int64_t kNoon = 1'699'999'800;  // a multiple of 300

TEST_F(MetricStoreTest, FiveMinutesBecomeOneBucketWithTheWeightedAverage) {
  for (int i = 0; i < 5; ++i) plant(kNoon + 60 * i, 60, 10.0 * (i + 1), 10.0 * (i + 1), 100.0 * (i + 1), 100 * (i + 1));
  auto counts = rollup_metric_buckets(*connection_, {60, 300, kNoon + 300}, 1);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (RollupCounts{1, 5}));
  EXPECT_EQ(count("bucket_width_seconds=60"), 0);
  auto points = load_metric_series(*connection_, StatisticsRange::Week, kNoon + 2 * 86400, 90);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ(points->front(), (MetricBucket{kNoon, 300, 30, 50, 300, 500, 5}));
}

TEST_F(MetricStoreTest, ALateMinuteIsMergedIntoTheWrittenBucket) {
  for (int i = 0; i < 4; ++i) plant(kNoon + 60 * i, 60, 20);
  ASSERT_TRUE(rollup_metric_buckets(*connection_, {60, 300, kNoon + 300}, 1));
  plant(kNoon + 240, 60, 70);
  auto counts = rollup_metric_buckets(*connection_, {60, 300, kNoon + 300}, 1);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (RollupCounts{1, 1}));
  auto points = load_metric_series(*connection_, StatisticsRange::Week, kNoon + 2 * 86400, 90);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ(points->front().sample_count, 5u);
  EXPECT_DOUBLE_EQ(points->front().cpu_average, 30);
}

TEST_F(MetricStoreTest, OnlyTargetsCompleteBelowTheBoundaryAreWritten) {
  plant(kNoon + 180, 60, 5);
  auto early = rollup_metric_buckets(*connection_, {60, 300, kNoon + 299}, 1);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, (RollupCounts{0, 0}));
  auto at_boundary = rollup_metric_buckets(*connection_, {60, 300, kNoon + 300}, 1);
  ASSERT_TRUE(at_boundary);
  EXPECT_EQ(*at_boundary, (RollupCounts{1, 1}));
}

TEST_F(MetricStoreTest, ABrokenSourceStopsTheRollupAndStays) {
  plant(kNoon, 60, 50, 10);
  EXPECT_EQ(rollup_metric_buckets(*connection_, {60, 300, kNoon + 300}, 1).error(), MetricError::ConstraintFailed);
  EXPECT_EQ(count("bucket_width_seconds=60"), 1);
  EXPECT_EQ(count("bucket_width_seconds=300"), 0);
  EXPECT_EQ(rollup_metric_buckets(*connection_, {60, 1800, kNoon + 1800}, 1).error(), MetricError::ConstraintFailed);
}

TEST(MetricMerge, AveragesAreWeightedBySampleCount) {
  const struct {
    BucketAggregate a;
    BucketAggregate b;
    std::optional<BucketAggregate> merged;
  } cases[] = {
      {{100, 100, 10, 10, 1}, {0, 0, 50, 50, 3}, BucketAggregate{25, 100, 40, 50, 4}},
      // Equal averages and maxima stay equal: rounding must not lift the mean above the maximum.
      {{0.1, 0.1, 0.1, 1, 2}, {0.1, 0.1, 0.1, 1, 1}, BucketAggregate{0.1, 0.1, 0.1, 1, 3}},
      {{5, 4, 1, 1, 1}, {1, 1, 1, 1, 1}, std::nullopt},                           // average above maximum
      {{1, 1, 1, 1, 0}, {1, 1, 1, 1, 1}, std::nullopt},                           // no sample
      {{1, 1, 1, 1, std::uint64_t{1} << 62}, {1, 1, 1, 1, std::uint64_t{1} << 62}, std::nullopt},  // count overflow
  };
  for (const auto& c : cases) {
    auto merged = merge_bucket_aggregates(c.a, c.b);
    EXPECT_EQ(merged.has_value(), c.merged.has_value());
    if (merged && c.merged) {
      EXPECT_EQ(*merged, *c.merged);
    }
  }
}

}  // namespace
}  // namespace korvane::metrics
