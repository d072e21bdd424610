#include "rt/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "rt/blocking.hpp"
#include "rt/mpsc.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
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
TEST_F(TimeTest, MissedTicksBurstOrDelay) {
  struct Case {
    MissedTick missed;
    int quick_ticks;  // ticks that complete at once after the overrun
  };
  for (auto c : {Case{MissedTick::Burst, 3}, Case{MissedTick::Delay, 1}}) {
    auto quick = block_on(runtime, [](MissedTick missed) -> Awaitable<int> {
      constexpr auto kPeriod = 80ms;
      Interval interval{kPeriod, missed};
      (void)co_await interval.tick();
      std::this_thread::sleep_for(3 * kPeriod + kPeriod / 2);  // the pass overruns
      int at_once = 0;
      for (int i = 0; i < 5; ++i) {
        const auto before = Clock::now();
        (void)co_await interval.tick();
        if (Clock::now() - before < kPeriod / 4) {
          ++at_once;
        } else {
          break;
        }
      }
      co_return at_once;
    }(c.missed));
    EXPECT_EQ(quick, c.quick_ticks) << (c.missed == MissedTick::Burst ? "Burst" : "Delay");
  }
}

}  // namespace
}  // namespace korvane::rt
