// The minute roll-over of the activity counters and its ticker.

#include "app/process/serve_services/activity_minute.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::lib {
namespace {

using namespace std::chrono_literals;
using observability::ActivityCounter;
using observability::MinuteCount;

std::deque<MinuteCount> history_of(ActivityCounter& counter) {
  return counter.history.with([](const auto& history) { return history; }).value();
}

TEST(RollActivityMinute, TheMinuteStartIsTheMinuteBeforeTheCurrentOne) {
  EXPECT_EQ(previous_minute_start(125), 60);
  EXPECT_EQ(previous_minute_start(120), 60);
  EXPECT_EQ(previous_minute_start(119), 0);
  EXPECT_EQ(previous_minute_start(0), -60);
  EXPECT_EQ(previous_minute_start(-1), -120);
}

TEST(RollActivityMinute, MovesTheCurrentMinuteIntoTheRest) {
  ActivityCounter counter;
  counter.add(5);
  counter.add(2);
  roll_activity_minute(counter, 125);
  EXPECT_EQ(counter.current.load(), 0u);
  EXPECT_EQ(counter.last_minute.load(), 7u);
  EXPECT_EQ(counter.total.load(), 7u);
  roll_activity_minute(counter, 185);
  EXPECT_EQ(counter.last_minute.load(), 0u);
  EXPECT_EQ(counter.total.load(), 7u);
  EXPECT_EQ(history_of(counter), (std::deque<MinuteCount>{{60, 7}, {120, 0}}));
}

TEST(RollActivityMinute, KeepsOneDayAndSaturatesTheTotal) {
  ActivityCounter counter;
  counter.total.store(std::numeric_limits<std::uint64_t>::max() - 3);
  for (std::int64_t minute = 0; minute < 1441; ++minute) {
    counter.add(minute == 0 ? 10 : 1);
    roll_activity_minute(counter, 60 * (minute + 1));
  }
  EXPECT_EQ(counter.total.load(), std::numeric_limits<std::uint64_t>::max());
  const auto history = history_of(counter);
  ASSERT_EQ(history.size(), observability::kMinuteHistoryLength);
  EXPECT_EQ(history.front(), (MinuteCount{60, 1}));  // the first minute (count 10) was dropped
  EXPECT_EQ(history.back(), (MinuteCount{1440 * 60, 1}));
}

TEST(RollActivityMinute, APoisonedHistoryIsUsedAsItIs) {
  ActivityCounter counter;
  roll_activity_minute(counter, 60);
  EXPECT_THROW((void)counter.history.with([](auto&) -> int { throw std::runtime_error("reader failed"); }),
               std::runtime_error);
  ASSERT_TRUE(counter.history.is_poisoned());
  counter.add(4);
  roll_activity_minute(counter, 120);
  EXPECT_EQ(history_of(counter), (std::deque<MinuteCount>{{0, 0}, {60, 4}}));
}

TEST(RollActivityMinute, ConcurrentIncrementsAreCountedExactlyOnce) {
  ActivityCounter counter;
  std::atomic<bool> done{false};
  std::vector<std::thread> adders;
  for (int i = 0; i < 4; ++i) {
    adders.emplace_back([&counter] {
      for (int n = 0; n < 20000; ++n) counter.add(1);
    });
  }
  std::thread roller([&counter, &done] {
    std::int64_t now = 60;
    while (!done.load()) roll_activity_minute(counter, now += 60);
  });
  for (auto& adder : adders) adder.join();
  done.store(true);
  roller.join();
  roll_activity_minute(counter, 0);
  EXPECT_EQ(counter.total.load(), 80000u);
}

TEST(ActivityMinuteTicker, RollsEveryPeriodStartingOnePeriodAfterTheStartAndNeverInABurst) {
  rt::RuntimeOptions options;
  options.io_threads = 1;
  rt::Runtime runtime(options);
  auto counters = std::make_shared<observability::ActivityCounters>();
  (*counters)[observability::Activity::Searches].add(3);
  const auto period = 300ms;
  // The last counter of the six: once it has rolled, the others have too.
  const auto rolls = [&counters] { return history_of((*counters)[observability::Activity::Transfers]).size(); };
  const auto wait_for_rolls = [&rolls](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (rolls() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return std::chrono::steady_clock::now();
  };

  const auto started = std::chrono::steady_clock::now();
  auto ticker = rt::spawn(runtime, run_activity_minute_ticker(counters, period));
  std::this_thread::sleep_for(period / 3);
  EXPECT_EQ(rolls(), 0u);  // nothing is rolled when the ticker starts
  EXPECT_GE(wait_for_rolls(1) - started, period);
  EXPECT_EQ((*counters)[observability::Activity::Searches].total.load(), 3u);

  // Hold the only io thread for three periods: the late tick rolls once, and the next roll
  // comes a whole period after it, not at once.
  std::size_t before_stall = 0;
  std::chrono::steady_clock::time_point stall_ended;
  auto stall = [&] {
    before_stall = rolls();
    std::this_thread::sleep_for(3 * period);
    stall_ended = std::chrono::steady_clock::now();
  };
  auto blocker = rt::spawn(runtime, [](auto job) -> rt::Awaitable<void> {
    job();
    co_return;
  }(std::ref(stall)));
  while (!blocker.is_finished()) std::this_thread::sleep_for(2ms);
  wait_for_rolls(before_stall + 1);
  EXPECT_GE(wait_for_rolls(before_stall + 2) - stall_ended, period);

  ticker.abort();
  while (!ticker.is_finished()) std::this_thread::sleep_for(1ms);
  const std::size_t total_rolls = rolls();
  for (auto& counter : counters->counters) EXPECT_EQ(history_of(counter).size(), total_rolls);
}

}  // namespace
}  // namespace korvane::lib
