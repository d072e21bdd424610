#include "rt/tasks/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "test_support.hpp"

namespace korvane::rt {
namespace {

using namespace std::chrono_literals;
using testing::sleep_for_hours;

class TimeTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{.io_threads = 2}};
};

Awaitable<int> value_after(Clock::duration delay, int value) {
  co_await sleep(delay);
  co_return value;
}

TEST_F(TimeTest, TimeoutGivesTheValueOrElapsed) {
  EXPECT_EQ(block_on(runtime, timeout(20s, value_after(1ms, 4))), 4);
  const auto before = Clock::now();
  auto late = block_on(runtime, timeout(20ms, sleep_for_hours()));
  EXPECT_EQ(late.error(), TimeoutError::Elapsed);
  EXPECT_LT(Clock::now() - before, 10s);  // the cancelled operation ended at once
}

// A limit too large to add to the current time is no limit: the operation runs to its end
// rather than timing out at once.
TEST_F(TimeTest, ATimeoutThatWouldOverflowMeansNoLimit) {
  EXPECT_EQ(block_on(runtime, timeout(std::chrono::nanoseconds::max(), value_after(5ms, 1))), 1);
  EXPECT_EQ(block_on(runtime, timeout(std::chrono::hours::max(), value_after(5ms, 2))), 2);
  EXPECT_FALSE(deadline_after(std::chrono::seconds::max()).has_value());
  EXPECT_TRUE(deadline_after(1h).has_value());
  const auto now_at_most = deadline_after(-5s);
  ASSERT_TRUE(now_at_most.has_value());
  EXPECT_LE(*now_at_most, Clock::now());
}

// A receive raced against a time limit that runs out as the value comes: over many rounds,
// every value is received exactly once, by the timed receive or by a later one.
TEST_F(TimeTest, ATimedOutReceiveLosesNothing) {
  auto [tx, rx] = mpsc::unbounded<int>();
  constexpr int kRounds = 600;
  auto feeder = spawn(runtime, [](mpsc::UnboundedSender<int> s) -> Awaitable<void> {
    for (int i = 0; i < kRounds; ++i) {
      co_await sleep(std::chrono::microseconds{200});
      (void)s.send(i);
    }
  }(std::move(tx)));
  auto received = block_on(runtime, [](mpsc::Receiver<int> r) -> Awaitable<std::vector<int>> {
    std::vector<int> values;
    for (;;) {
      auto value = co_await timeout(std::chrono::microseconds{200}, r.recv());
      if (!value) continue;
      if (!*value) break;
      values.push_back(**value);
    }
    co_return values;
  }(std::move(rx)));
  (void)block_on(runtime, feeder.join());
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(received[i], i);
}

TEST_F(TimeTest, TheFirstTickIsImmediate) {
  auto start = Clock::now();
  auto first = block_on(runtime, []() -> Awaitable<Clock::time_point> {
    Interval interval{1h};
    co_return co_await interval.tick();
  }());
  EXPECT_LT(first - start, 1s);
  EXPECT_LT(Clock::now() - start, 1s);
}

// A pass that overruns three periods: Burst makes up the missed ticks at once, Delay starts a
// new schedule one period after the late tick.
// Checked on the instants the ticks were due, which do not depend on how loaded the machine is.
TEST_F(TimeTest, MissedTicksBurstCatchUp) {
  constexpr auto kPeriod = 40ms;
  block_on(runtime, [&]() -> Awaitable<void> {
    Interval interval{kPeriod, MissedTick::Burst};
    const auto first = co_await interval.tick();
    std::this_thread::sleep_for(3 * kPeriod + kPeriod / 2);  // the pass overruns three ticks
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(co_await interval.tick(), first + i * kPeriod) << "tick " << i;
    }
    // The fourth was not due yet when the pass ended, so it waited for its instant.
    EXPECT_GE(Clock::now(), first + 4 * kPeriod);
  }());
}

TEST_F(TimeTest, MissedTicksDelayRestartsTheSchedule) {
  constexpr auto kPeriod = 40ms;
  block_on(runtime, [&]() -> Awaitable<void> {
    Interval interval{kPeriod, MissedTick::Delay};
    const auto first = co_await interval.tick();
    std::this_thread::sleep_for(3 * kPeriod + kPeriod / 2);
    const auto late_taken = Clock::now();
    // The missed tick completes once, then the next one is a period after it was taken.
    EXPECT_EQ(co_await interval.tick(), first + kPeriod);
    const auto next = co_await interval.tick();
    EXPECT_GE(next, late_taken + kPeriod);
    EXPECT_GE(Clock::now(), next);
  }());
}

}  // namespace
}  // namespace korvane::rt
