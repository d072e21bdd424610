#pragma once
// The time source of the periodic tasks: the instant now and a branch that becomes ready at an
// instant. The server runs them on the steady clock; tests give a clock of their own, so that
// hours of schedule pass in virtual time. run_periodic is the interval loop the tasks share: the
// first tick at once, then one tick per period, missed ticks caught up (Burst) or the schedule
// moved (Delay).

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

// A wait for an instant as a select branch, whatever clock measures it.
class DeadlineBranch {
 public:
  using Output = std::monostate;

  class Wait {
   public:
    virtual ~Wait() = default;
    virtual std::optional<Output> poll(rt::detail::PollContext& cx) = 0;
  };

  explicit DeadlineBranch(std::unique_ptr<Wait> wait) : wait_(std::move(wait)) {}
  std::optional<Output> poll(rt::detail::PollContext& cx) { return wait_->poll(cx); }

 private:
  std::unique_ptr<Wait> wait_;
};

class TaskClock {
 public:
  virtual ~TaskClock() = default;
  virtual rt::Clock::time_point now() const = 0;
  virtual DeadlineBranch deadline_branch(rt::Clock::time_point deadline) = 0;

  rt::Awaitable<void> sleep_until(rt::Clock::time_point deadline);
  rt::Awaitable<void> sleep(rt::Clock::duration period);
};

// The steady clock of the process.
std::shared_ptr<TaskClock> steady_task_clock();

// When the ticks of one interval fall due. The first is due at the start.
class TickSchedule {
 public:
  TickSchedule(rt::Clock::duration period, rt::MissedTick missed, rt::Clock::time_point start)
      : period_(period), missed_(missed), next_(start) {}

  rt::Clock::time_point due() const { return next_; }
  // The due tick was taken at `now`: schedules the next one. A tick taken more than a few
  // milliseconds after it was due is late.
  void take(rt::Clock::time_point now) {
    const auto due = next_;
    next_ += period_;
    if (missed_ == rt::MissedTick::Delay && now > due + kLateTolerance) next_ = now + period_;
  }

 private:
  static constexpr std::chrono::milliseconds kLateTolerance{5};

  rt::Clock::duration period_;
  rt::MissedTick missed_;
  rt::Clock::time_point next_;
};

// Runs `pass` at every tick, a pass always to its end before the next tick is awaited. Never
// returns: the task ends when it is cancelled.
rt::Awaitable<void> run_periodic(std::shared_ptr<TaskClock> clock, rt::Clock::duration period, rt::MissedTick missed,
                                 std::function<rt::Awaitable<void>()> pass);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
