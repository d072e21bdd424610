// Sleeps, time limits and intervals for tasks.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/tasks/deadline.hpp"
#include "rt/detail/store_outcome.hpp"

namespace korvane::rt {

using Clock = std::chrono::steady_clock;

// The time limit passed before the awaited operation ended.
enum class TimeoutError { Elapsed };

std::string_view to_string(TimeoutError error);

// Waits until the instant (or for the duration); cancellation ends it at once.
Awaitable<void> sleep_until(Clock::time_point deadline);
Awaitable<void> sleep(Clock::duration period);

// A sleep as a branch of a select: ready once the instant has passed.
class SleepBranch {
 public:
  using Output = std::monostate;

  explicit SleepBranch(Clock::time_point deadline);
  SleepBranch(SleepBranch&&) noexcept;
  SleepBranch& operator=(SleepBranch&&) = delete;
  ~SleepBranch();

  std::optional<Output> poll(detail::PollContext& cx);

 private:
  struct Timer;  // an Asio timer, started on first poll; defined in time.cpp

  Clock::time_point deadline_;
  std::unique_ptr<Timer> timer_;
};

SleepBranch sleep_until_branch(Clock::time_point deadline);
SleepBranch sleep_branch(Clock::duration period);

namespace detail {

// Runs `body` until it ends or the deadline passes; in the second case body is cancelled and
// awaited, and false is given. An exception from body other than the cancellation is rethrown.
Awaitable<bool> run_until(Awaitable<void> body, Clock::time_point deadline);

}  // namespace detail

// Awaits `op` for at most `limit`. Elapsed when the limit passed first: `op` is then cancelled
// and awaited before this returns, and if it still ended with a value, that value is given
// (nothing it took is lost). A limit too large to add to the current time means no limit.
template <class T, class Rep, class Period>
Awaitable<std::expected<T, TimeoutError>> timeout(std::chrono::duration<Rep, Period> limit, Awaitable<T> op) {
  detail::OutcomeSlot<T> outcome;
  auto body = detail::store_outcome(std::move(op), &outcome);
  if (auto deadline = deadline_after(limit)) {
    co_await detail::run_until(std::move(body), *deadline);
  } else {
    co_await std::move(body);
  }
  if (!outcome) co_return std::unexpected(TimeoutError::Elapsed);
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimeoutError>{};
  } else {
    co_return std::move(*outcome);
  }
}

// What an interval does with ticks it missed because the task was busy.
enum class MissedTick {
  Burst,  // catch up: the missed ticks complete at once, one after another, until on schedule
  Delay,  // the next tick is one period after the late one was taken
};

// Periodic ticks for a task. The first tick completes at once; later ones every period after.
class Interval {
 public:
  class TickBranch {
   public:
    using Output = Clock::time_point;

    explicit TickBranch(Interval& interval) : interval_(&interval), sleep_(interval.next_) {}

    std::optional<Output> poll(detail::PollContext& cx) {
      if (!sleep_.poll(cx)) return std::nullopt;
      return interval_->take_tick();
    }

   private:
    Interval* interval_;  // the interval must outlive the branch
    SleepBranch sleep_;
  };

  // Fatal for a period of zero or less.
  explicit Interval(Clock::duration period, MissedTick missed = MissedTick::Burst);

  // Waits for the next tick and gives the instant it was due.
  Awaitable<Clock::time_point> tick() { return wait(tick_branch()); }
  TickBranch tick_branch() { return TickBranch{*this}; }

  Clock::duration period() const { return period_; }

 private:
  // The tick that is due now: gives its instant and schedules the next one.
  Clock::time_point take_tick();

  Clock::duration period_;
  MissedTick missed_;
  Clock::time_point next_;
};

}  // namespace korvane::rt
