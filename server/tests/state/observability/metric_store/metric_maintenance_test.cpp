// The maintenance pass: which rollup steps the retention allows, the clock-rollback guard, the
// prune budget and the audit cutoff.

#include "state/observability/metric_store/metric_maintenance.hpp"

#include "metric_store_fixture.hpp"

namespace korvane::metrics {
namespace {

using testing::MetricStoreTest;

constexpr std::int64_t kNow = 1'000'008'000;  // a multiple of 7200

TEST_F(MetricStoreTest, RetentionDaysChooseTheRollupSteps) {
  const struct {
    std::uint32_t days;
    bool five_minutes;
    bool half_hours;
    bool two_hours;
  } cases[] = {{1, false, false, false}, {7, true, false, false}, {30, true, true, false}, {31, true, true, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(db::execute_batch(*connection_, "DELETE FROM metric_buckets"));
    // One bucket of each source width, old enough for its step and young enough for every
    // retention here.
    const std::int64_t day_ago = kNow - 86400 - 7200;
    plant(day_ago, 60, 1);
    plant(kNow - 604800 - 7200, 300, 1);
    plant(kNow - 2592000 - 7200, 1800, 1);
    MaintenanceState state;
    auto ran = run_metric_maintenance(*connection_, state, {1000, 1000, kNow, c.days});
    ASSERT_TRUE(ran) << c.days;
    EXPECT_EQ(*ran, MaintenanceOutcome::Ran);
    if (c.days == 1) {
      EXPECT_EQ(count("1"), 0) << "everything is older than one day";
      continue;
    }
    EXPECT_EQ(count("bucket_width_seconds=60") == 0, c.five_minutes) << c.days;
    EXPECT_EQ(count("bucket_width_seconds=300 AND bucket_start_utc=" + std::to_string(kNow - 604800 - 7200)) == 0,
              c.half_hours || c.days < 8)
        << c.days;
    EXPECT_EQ(count("bucket_width_seconds=1800 AND bucket_start_utc=" + std::to_string(kNow - 2592000 - 7200)) == 0,
              c.two_hours || c.days < 31)
        << c.days;
  }
}

TEST_F(MetricStoreTest, AClockStepBackSkipsThePass) {
  const struct {
    std::int64_t now;
    MaintenanceOutcome outcome;
  } passes[] = {{kNow, MaintenanceOutcome::Ran},
                {kNow - 1, MaintenanceOutcome::SkippedAfterClockRollback},
                {kNow, MaintenanceOutcome::Ran},
                {kNow + 60, MaintenanceOutcome::Ran}};
  MaintenanceState state;
  for (const auto& pass : passes) {
    plant((pass.now - 91 * 86400) / 60 * 60, 60, 1);
    auto ran = run_metric_maintenance(*connection_, state, {1000, 1000, pass.now, 90});
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, pass.outcome) << pass.now;
    // A skipped pass prunes nothing.
    EXPECT_EQ(count("1") == 0, pass.outcome == MaintenanceOutcome::Ran) << pass.now;
  }
  // A fresh state (a restarted worker) runs whatever the clock says.
  MaintenanceState fresh;
  EXPECT_EQ(run_metric_maintenance(*connection_, fresh, {1000, 1000, kNow - 86400, 90}).value(),
            MaintenanceOutcome::Ran);
}

TEST_F(MetricStoreTest, PruningTakesTheOldestBucketsOfAllWidthsWithinTheLimit) {
  const std::int64_t cutoff = kNow - 86400;
  ASSERT_TRUE(db::execute_batch(*connection_, "BEGIN"));
  for (int i = 0; i < 2500; ++i) plant(cutoff - 60 - 60 * i - 7 * 86400, 60, 1);
  ASSERT_TRUE(db::execute_batch(*connection_, "COMMIT"));
  MaintenanceState state;
  for (const std::int64_t left : {1500, 500, 0}) {
    ASSERT_TRUE(run_metric_maintenance(*connection_, state, {1000, 1000, kNow, 1}));
    EXPECT_EQ(count("1"), left);
  }
  // Mixed widths: the oldest starts go first whatever their width.
  plant(cutoff - 7200 * 3, 7200, 1);
  plant(cutoff - 7200, 60, 1);
  plant(cutoff - 600, 300, 1);
  ASSERT_TRUE(run_metric_maintenance(*connection_, state, {1000, 2, kNow, 1}));
  EXPECT_EQ(count("1"), 1);
  EXPECT_EQ(count("bucket_width_seconds=300"), 1);
}

TEST_F(MetricStoreTest, AuditRowsOlderThanTheCutoffGo) {
  // kNow - 90 days = 992,232,000 = 2001-06-11T04:00:00Z.
  for (const char* stamp : {"2001-06-11T03:59:59.999Z", "2001-06-11T04:00:00.000Z", "2001-06-12T00:00:00.000Z"}) {
    const std::string sql = std::string("INSERT INTO audit_events (occurred_at, actor, action, target, outcome, "
                                        "details_json) VALUES ('") +
                            stamp + "','a','x','t','success','{}')";
    ASSERT_TRUE(db::execute_batch(*connection_, sql));
  }
  MaintenanceState state;
  ASSERT_TRUE(run_metric_maintenance(*connection_, state, {1000, 1000, kNow, 90}));
  auto left = db::query_single_row(*connection_, "SELECT COUNT(*) FROM audit_events", {}, db::read_integer_column);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 2);
}

}  // namespace
}  // namespace korvane::metrics
