// The CPU reading's refresh rule, its time-weighted window and the minute schedule.

#include "state/observability/process_metrics/process_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane::process_metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CpuRefresh, ASecondRefreshAtLeast200MillisecondsLaterIsCurrent) {
  CpuRefreshState state;
  const Monotonic start{};
  const struct {
    milliseconds at;
    double raw;
    ReadingState reading;
    std::string reason;
  } steps[] = {
      {milliseconds(0), 5, ReadingState::Unsupported, "cpu_refresh_too_soon"},
      {milliseconds(150), 5, ReadingState::Unsupported, "cpu_refresh_too_soon"},
      {milliseconds(350), 7, ReadingState::Current, ""},
      {milliseconds(400), 9, ReadingState::Stale, ""},  // too soon after a current value
      {milliseconds(1000), std::nan(""), ReadingState::Stale, ""},
  };
  for (const auto& step : steps) {
    const auto reading = refresh_cpu_reading(state, start + step.at, step.raw);
    EXPECT_EQ(reading.state, step.reading) << step.at.count();
    EXPECT_EQ(reading.reason, step.reason) << step.at.count();
    if (step.reading == ReadingState::Stale) {
      EXPECT_EQ(reading.value, 7.0);
    }
  }
  CpuRefreshState fresh;
  (void)refresh_cpu_reading(fresh, start, 1);
  EXPECT_EQ(refresh_cpu_reading(fresh, start + seconds(1), std::nan("")).reason, "cpu_non_finite");
}

TEST(CpuWindow, CurrentValuesAreWeightedByTheirGaps) {
  CpuWindow window(seconds(60));
  const WallTime start{seconds(1'700'000'000)};
  const auto current = [](double value) { return ProcessReading<double>{ReadingState::Current, value, {}}; };
  EXPECT_EQ(window.average(current(10), start).value, 10.0);  // no gap, no weight
  EXPECT_EQ(window.average(current(30), start + seconds(10)).value, 30.0);
  EXPECT_EQ(window.average(current(60), start + seconds(15)).value, 40.0);
  // Not current: passes through, and still moves the previous-sample time.
  const auto stale = ProcessReading<double>{ReadingState::Stale, 1.0, {}};
  EXPECT_EQ(window.average(stale, start + seconds(20)), stale);
  // Once the first entries age out only the newest weigh.
  EXPECT_EQ(window.average(current(90), start + seconds(80)).value, 90.0);
}

TEST(MinuteSchedule, TheNextStepFallsOnAMultipleOfTheInterval) {
  const std::int64_t second = 1'000'000'000;
  EXPECT_EQ(minute_wait(42 * second + second / 2, seconds(60)), milliseconds(17'500));
  EXPECT_EQ(minute_wait(120 * second, seconds(60)), seconds(60));
  EXPECT_EQ(minute_wait(-1, seconds(60)), std::nullopt);
  EXPECT_EQ(minute_wait(5, seconds(0)), std::nullopt);
}

}  // namespace
}  // namespace korvane::process_metrics
