#include "app/runtime/periodic_tasks/task_clock.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {
namespace task_clock_test {

class PeriodicScheduleTest : public VirtualTimeFixture {
 protected:
  // Runs an interval of 60 s whose first pass takes `first_pass`; the instants (seconds since
  // the start) at which passes began, after `run_for` seconds.
  std::vector<std::int64_t> pass_starts(rt::MissedTick missed, std::chrono::seconds first_pass,
                                        std::chrono::seconds run_for) {
    auto starts = std::make_shared<std::vector<std::int64_t>>();
    auto clock = clock_;
    const std::int64_t base = clock->elapsed_seconds();
    auto pass = [starts, clock, first_pass, base]() -> rt::Awaitable<void> {
      starts->push_back(clock->elapsed_seconds() - base);
      if (starts->size() == 1) co_await clock->sleep(first_pass);
    };
    auto task = rt::spawn(runtime_, run_periodic(clock_, std::chrono::seconds(60), missed, std::move(pass)));
    settle();
    for (std::chrono::seconds passed{0}; passed < run_for; passed += std::chrono::seconds(1)) {
      advance(std::chrono::seconds(1));
    }
    task.abort();
    return *starts;
  }
};

TEST_F(PeriodicScheduleTest, TheFirstPassRunsAtOnce) {
  auto ran = std::make_shared<int>(0);
  auto pass = [ran]() -> rt::Awaitable<void> {
    ++*ran;
    co_return;
  };
  auto task = rt::spawn(runtime_, run_periodic(clock_, std::chrono::hours(1), rt::MissedTick::Delay, pass));
  settle();
  EXPECT_EQ(*ran, 1);
  advance(std::chrono::minutes(59));
  EXPECT_EQ(*ran, 1);
  advance(std::chrono::minutes(1));
  EXPECT_EQ(*ran, 2);
  task.abort();
}

TEST_F(PeriodicScheduleTest, LatePassesCatchUpOrMoveTheSchedule) {
  struct Case {
    rt::MissedTick missed;
    std::vector<std::int64_t> starts;
  };
  const Case cases[] = {
      // A 150 s pass at 0: the ticks of 60 and 120 complete at once, then the schedule holds.
      {rt::MissedTick::Burst, {0, 150, 150, 180, 240}},
      // The late tick is taken at 150; the next falls a full period later.
      {rt::MissedTick::Delay, {0, 150, 210}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pass_starts(c.missed, std::chrono::seconds(150), std::chrono::seconds(260)), c.starts);
  }
}

}  // namespace task_clock_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing
