// The sampler task with a scripted source and sink on a short interval: a failed sample or a
// refused minute gives a degraded line and the next minute is still recorded; a stop ends it.

#include "state/observability/process_metrics/process_sampler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "rt/tasks/time.hpp"

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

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
  // The priming sample; on a busy machine the first 50 ms tick may already have come too.
  EXPECT_GE(calls->load(), 1);
  // Minute 1 fails to sample; minute 2 is refused by the sink; minute 3 is recorded.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sink->count() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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

TEST(ProcessSampler, TheCadenceFollowsHowHeavySamplingIs) {
  struct Case {
    Cadence from;
    bool light;
    Cadence to;
  };
  const std::vector<Case> cases = {
      {{0, 0}, true, {0, 1}},
      {{0, 2}, true, {0, 0}},   // a third light sample at the fastest level stays there
      {{2, 2}, true, {1, 0}},   // three light samples in a row move one level faster
      {{1, 2}, true, {0, 0}},
      {{0, 1}, false, {1, 0}},  // one heavy sample moves one level slower and resets the count
      {{2, 1}, false, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.from.level) << "/" << int(c.from.light_samples) << " " << c.light);
    EXPECT_EQ(next_cadence(c.from, c.light), c.to);
  }
  EXPECT_EQ(cadence_delay(0), std::chrono::seconds(2));
  EXPECT_EQ(cadence_delay(1), std::chrono::seconds(5));
  EXPECT_EQ(cadence_delay(2), std::chrono::seconds(10));

  using std::chrono::milliseconds;
  struct Weight {
    milliseconds took;
    milliseconds late;
    bool light;
  };
  for (const Weight w : {Weight{milliseconds(10), milliseconds(0), true}, Weight{milliseconds(10), milliseconds(499), true},
                         Weight{milliseconds(10), milliseconds(500), false},
                         Weight{milliseconds(2000), milliseconds(0), false}}) {
    SCOPED_TRACE(w.took.count());
    EXPECT_EQ(is_light_sample(w.took, w.late, std::chrono::seconds(2)), w.light) << w.late.count();
  }
}

TEST(ProcessSampler, AViewerGetsALiveSampleAtOnce) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto source = std::make_unique<ScriptedSource>();
  source->calls = 2;  // past the scripted failure
  auto sink = std::make_shared<RecordingSink>();
  auto started = rt::block_on(runtime, start_process_metrics(std::move(source), sink, std::chrono::hours(1)));
  ASSERT_TRUE(started);
  auto samples = started->snapshots;
  EXPECT_EQ(samples.borrow().cpu_percent.reason, "initializing");
  {
    auto viewer = started->register_viewer();
    EXPECT_EQ(started->viewers->count.load(), 1u);
    auto changed = rt::block_on(runtime, rt::timeout(std::chrono::seconds(5), samples.changed()));
    ASSERT_TRUE(changed && *changed);
    const ProcessSample live = samples.borrow_and_update();
    EXPECT_EQ(live.cpu_percent.state, ReadingState::Current);
    EXPECT_EQ(live.cpu_percent.value, 12.0);
    EXPECT_EQ(live.disk_free_bytes, 777u);
  }
  EXPECT_EQ(started->viewers->count.load(), 0u);
  stop_process_metrics(*started, [](std::string_view) {});
  auto ended = rt::block_on(runtime, supervise_process_metrics_worker(std::move(started->task), [](std::string_view) {}));
  EXPECT_EQ(ended, std::nullopt);
}

}  // namespace
}  // namespace korvane::process_metrics
