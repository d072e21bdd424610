// The metric worker over a real main.sqlite: the minute sequence, its replies, and a worker that
// stays after failed requests.

#include "state/observability/metric_worker/metric_worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>

#include "../metric_store/metric_store_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::metrics {
namespace {

class MetricWorkerTest : public testing::MetricStoreTest {
 protected:
  void SetUp() override {
    MetricStoreTest::SetUp();
    MetricWorkerOptions options;
    options.write_line = [this](std::string_view line) {
      std::lock_guard lock(lines_lock);
      lines.emplace_back(line);
    };
    options.monotonic_now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clock_seconds.load())); };
    auto started = start_metric_worker(*database_, 4, std::move(options));
    ASSERT_TRUE(started);
    worker = std::move(*started);
  }
  void TearDown() override {
    if (worker) {
      (void)rt::block_on(runtime, worker->shutdown());
      (void)rt::block_on(runtime, worker->join());
    }
  }

  MinuteResult record(std::int64_t at, double cpu = 5, std::uint64_t memory = 1 << 20) {
    MinuteSample sample;
    sample.sampled_at = at;
    sample.cpu_percent = cpu;
    sample.resident_memory_bytes = memory;
    return rt::block_on(runtime, worker->record_completed_minute(sample));
  }
  std::vector<std::string> taken_lines() {
    std::lock_guard lock(lines_lock);
    return std::exchange(lines, {});
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<MetricWorkerHandle> worker;
  std::mutex lines_lock;
  std::vector<std::string> lines;
  std::atomic<std::int64_t> clock_seconds{1000};
};

constexpr std::int64_t kWorkerNoon = 1'699'999'200;  // a multiple of 3600

TEST_F(MetricWorkerTest, ASampleFillsTheMinuteBeforeIt) {
  const struct {
    std::int64_t sampled_at;
    std::int64_t bucket;
  } cases[] = {{kWorkerNoon + 65, kWorkerNoon}, {kWorkerNoon + 60, kWorkerNoon}, {kWorkerNoon + 119, kWorkerNoon}, {-30, -120}};
  for (const auto& c : cases) {
    auto outcome = record(c.sampled_at);
    ASSERT_TRUE(outcome) << c.sampled_at;
    EXPECT_EQ(outcome->bucket_start, c.bucket) << c.sampled_at;
  }
}

TEST_F(MetricWorkerTest, ADuplicateMinuteStillRunsMaintenanceAndItsLineIsRateLimited) {
  ASSERT_EQ(record(kWorkerNoon + 65)->kind, MinuteOutcomeKind::Inserted);
  plant(kWorkerNoon - 100 * 86400, 60, 1);  // expired: the next pass prunes it
  ASSERT_EQ(record(kWorkerNoon + 70)->kind, MinuteOutcomeKind::Duplicate);
  EXPECT_EQ(count("bucket_start_utc=" + std::to_string(kWorkerNoon - 100 * 86400)), 0);
  clock_seconds += 30;
  ASSERT_EQ(record(kWorkerNoon + 80)->kind, MinuteOutcomeKind::Duplicate);
  clock_seconds += 30;
  ASSERT_EQ(record(kWorkerNoon + 90)->kind, MinuteOutcomeKind::Duplicate);
  const std::string line = "metric completed-minute duplicate skipped: " + std::to_string(kWorkerNoon);
  EXPECT_EQ(taken_lines(), (std::vector<std::string>{line, line}));
}

TEST_F(MetricWorkerTest, AnUnfitSampleStoresNothing) {
  const struct {
    double cpu;
    std::uint64_t memory;
    bool stored;
  } cases[] = {{std::nan(""), 1, false},
               {std::numeric_limits<double>::infinity(), 1, false},
               {-0.5, 1, false},
               {1, std::uint64_t{1} << 63, false},
               {-0.0, 1, true}};
  std::int64_t at = kWorkerNoon;
  for (const auto& c : cases) {
    at += 60;
    auto outcome = record(at, c.cpu, c.memory);
    EXPECT_EQ(outcome.has_value(), c.stored) << c.cpu;
    if (!outcome) {
      EXPECT_EQ(outcome.error(), MetricError::ConstraintFailed);
    }
    EXPECT_EQ(count("bucket_start_utc=" + std::to_string(at - 60)), c.stored ? 1 : 0) << c.cpu;
  }
}

TEST_F(MetricWorkerTest, AFailedSeriesLeavesTheWorkerAnswering) {
  plant(kWorkerNoon, 60, 50, 10);  // breaks an invariant: every series over it fails
  const auto now = kWorkerNoon + 600;
  const auto failed = rt::block_on(runtime, worker->series(now, 90, StatisticsRange::Day));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MetricError::ConstraintFailed);
  // A failed minute insert does not end it either.
  MinuteSample too_big;
  too_big.sampled_at = now;
  too_big.activity.searches = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(rt::block_on(runtime, worker->record_completed_minute(too_big)).error(), MetricError::ConstraintFailed);
  ASSERT_TRUE(db::execute_batch(*connection_, "DELETE FROM metric_buckets"));
  ASSERT_TRUE(record(now + 60));
  const auto points = rt::block_on(runtime, worker->series(now + 60, 90, StatisticsRange::Day));
  ASSERT_TRUE(points);
  EXPECT_EQ(points->size(), 1u);
  const auto rows = rt::block_on(runtime, worker->minute_rows_since(0));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(MetricWorkerTest, EveryMinuteRunsTheLogRetentionOfTheConfiguredFolder) {
  const auto logs = temp_.dir() / "logs";
  std::filesystem::create_directory(logs);
  const auto old_file = [&](const std::string& name) {
    std::ofstream(logs / name) << "x\n";
    const timespec times[2] = {{kWorkerNoon - 100 * 86400, 0}, {kWorkerNoon - 100 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (logs / name).c_str(), times, 0), 0);
  };
  old_file("operations-2020-01-01.jsonl");
  ASSERT_TRUE(record(kWorkerNoon + 60));  // no folder configured yet: nothing goes
  EXPECT_TRUE(std::filesystem::exists(logs / "operations-2020-01-01.jsonl"));
  worker->configure_retention(90, logs);
  worker->set_channel_log_retention_days(0);  // read as 90
  old_file("lobby-20200101.log");
  // Even a minute that stores nothing runs the retention.
  EXPECT_FALSE(record(kWorkerNoon + 120, std::nan("")));
  EXPECT_FALSE(std::filesystem::exists(logs / "operations-2020-01-01.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(logs / "lobby-20200101.log"));
  std::filesystem::remove_all(logs);
  ASSERT_TRUE(record(kWorkerNoon + 180));
  const auto written = taken_lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[0].starts_with("log file retention unavailable: ")) << written[0];
  EXPECT_TRUE(written[1].starts_with("channel log retention unavailable: ")) << written[1];
}

TEST_F(MetricWorkerTest, AfterShutdownRequestsAreRefused) {
  ASSERT_TRUE(rt::block_on(runtime, worker->shutdown()));
  EXPECT_EQ(rt::block_on(runtime, worker->join()), std::nullopt);
  EXPECT_EQ(record(kWorkerNoon + 60).error(), MetricError::QueueClosed);
  EXPECT_EQ(rt::block_on(runtime, worker->shutdown()).error(), MetricError::QueueClosed);
  EXPECT_EQ(rt::block_on(runtime, worker->join()), MetricError::WorkerTaskFailed);  // awaited once
  worker.reset();
}

}  // namespace
}  // namespace korvane::metrics
