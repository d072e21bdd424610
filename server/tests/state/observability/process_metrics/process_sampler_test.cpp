// The sampler task with a scripted source and sink on a short interval: a failed sample or a
// refused minute gives a degraded line and the next minute is still recorded; a stop ends it.

#include "state/observability/process_metrics/process_sampler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "rt/blocking.hpp"
#include "rt/runtime.hpp"

namespace korvane::process_metrics {
namespace {

class ScriptedSource final : public ProcessSampleSource {
 public:
  std::expected<ProcessSample, std::string> sample(WallTime) override {
    const int call = calls++;
    if (call == 1) return std::unexpected(std::string("/proc/self/stat unreadable"));
    ProcessSample sample;
    sample.cpu_percent = {ReadingState::Current, 12.0, {}};
    sample.resident_memory_bytes = {ReadingState::Current, 4096, {}};
    sample.disk_free_bytes = 777;
    return sample;
  }
  std::atomic<int> calls{0};
};

class RecordingSink final : public metrics::CompletedMinuteSink {
 public:
  rt::Awaitable<metrics::MinuteResult> record_completed_minute(metrics::MinuteSample sample) override {
    std::lock_guard lock(mutex);
    minutes.push_back(sample);
    if (minutes.size() == 1) co_return std::unexpected(metrics::MetricError::DatabaseBusy);
    co_return metrics::MinuteOutcome{metrics::MinuteOutcomeKind::Inserted, sample.sampled_at};
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return minutes.size();
  }
  std::mutex mutex;
  std::vector<metrics::MinuteSample> minutes;
};

TEST(ProcessSampler, FailuresAreLinesAndTheNextMinuteIsStillRecorded) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto source = std::make_unique<ScriptedSource>();
  auto* calls = &source->calls;
  auto sink = std::make_shared<RecordingSink>();
  ::testing::internal::CaptureStderr();
  auto started = rt::block_on(runtime, start_process_metrics(std::move(source), sink, std::chrono::milliseconds(50)));
  ASSERT_TRUE(started);
  EXPECT_EQ(calls->load(), 1);  // the priming sample
  // Minute 1 fails to sample; minute 2 is refused by the sink; minute 3 is recorded.
  for (int wait = 0; wait < 200 && sink->count() < 2; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> lines;
  stop_process_metrics(*started, [&lines](std::string_view line) { lines.emplace_back(line); });
  auto ended = rt::block_on(runtime, supervise_process_metrics_worker(
                                         std::move(started->task),
                                         [&lines](std::string_view line) { lines.emplace_back(line); }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ended, std::nullopt);
  EXPECT_TRUE(lines.empty());
  ASSERT_GE(sink->count(), 2u);
  EXPECT_EQ(sink->minutes[0].cpu_percent, 12.0);
  EXPECT_EQ(sink->minutes[0].resident_memory_bytes, 4096u);
  EXPECT_EQ(sink->minutes[0].activity.disk_free_bytes, 777u);
  EXPECT_NE(err.find("KORVANE_PROCESS_METRICS_DEGRADED stage=sample error=/proc/self/stat unreadable\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("KORVANE_PROCESS_METRICS_DEGRADED stage=record error=metric database is busy\n"),
            std::string::npos)
      << err;
}

TEST(ProcessSampler, AZeroIntervalStartsNothing) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto sink = std::make_shared<RecordingSink>();
  auto started = rt::block_on(runtime, start_process_metrics(std::make_unique<ScriptedSource>(), sink,
                                                             std::chrono::seconds(0)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), ProcessMetricsError::InvalidInterval);
  EXPECT_EQ(sink->count(), 0u);
}

}  // namespace
}  // namespace korvane::process_metrics
