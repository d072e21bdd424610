#include "app/runtime/periodic_tasks/task_clock.hpp"

#include <utility>

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

class SteadyDeadlineWait final : public DeadlineBranch::Wait {
 public:
  explicit SteadyDeadlineWait(rt::Clock::time_point deadline) : sleep_(deadline) {}
  std::optional<DeadlineBranch::Output> poll(rt::detail::PollContext& cx) override { return sleep_.poll(cx); }

 private:
  rt::SleepBranch sleep_;
};

class SteadyTaskClock final : public TaskClock {
 public:
  rt::Clock::time_point now() const override { return rt::Clock::now(); }
  DeadlineBranch deadline_branch(rt::Clock::time_point deadline) override {
    return DeadlineBranch(std::make_unique<SteadyDeadlineWait>(deadline));
  }
};

}  // namespace

rt::Awaitable<void> TaskClock::sleep_until(rt::Clock::time_point deadline) {
  (void)co_await rt::wait(deadline_branch(deadline));
}

rt::Awaitable<void> TaskClock::sleep(rt::Clock::duration period) { return sleep_until(now() + period); }

std::shared_ptr<TaskClock> steady_task_clock() { return std::make_shared<SteadyTaskClock>(); }

rt::Awaitable<void> run_periodic(std::shared_ptr<TaskClock> clock, rt::Clock::duration period, rt::MissedTick missed,
                                 std::function<rt::Awaitable<void>()> pass) {
  TickSchedule schedule(period, missed, clock->now());
  for (;;) {
    co_await clock->sleep_until(schedule.due());
    schedule.take(clock->now());
    co_await pass();
  }
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
