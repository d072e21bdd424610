#include "rt/tasks/time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "rt/fatal.hpp"

namespace korvane::rt {

namespace asio = boost::asio;

std::string_view to_string(TimeoutError) { return "time limit elapsed"; }

Awaitable<void> sleep_until(Clock::time_point deadline) {
  asio::steady_timer timer{co_await asio::this_coro::executor, deadline};
  co_await timer.async_wait(asio::use_awaitable);
}

Awaitable<void> sleep(Clock::duration period) {
  asio::steady_timer timer{co_await asio::this_coro::executor, period};
  co_await timer.async_wait(asio::use_awaitable);
}

// The timer runs on the io_context itself rather than on the task's executor: its handler only
// wakes the Waker, which any thread may do, and a timer and a wait without a polymorphic executor
// are a fraction of the size, which counts for every connection waiting on its login deadline.
struct SleepBranch::Timer {
  Timer(asio::io_context& context, Clock::time_point deadline) : timer(context, deadline) {}
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type> timer;
};

SleepBranch::SleepBranch(Clock::time_point deadline) : deadline_(deadline) {}
SleepBranch::SleepBranch(SleepBranch&&) noexcept = default;
// Destroying the timer cancels its wait, whose handler then does nothing.
SleepBranch::~SleepBranch() = default;

std::optional<SleepBranch::Output> SleepBranch::poll(detail::PollContext& cx) {
  if (Clock::now() >= deadline_) return Output{};
  if (!cx.in_task()) fatal("a sleep branch in a blocking wait");
  if (!timer_) {
    // Every task runs on an io_context, directly or through a strand.
    if (cx.io_context() == nullptr) fatal("a sleep branch outside an io_context");
    timer_ = std::make_unique<Timer>(*cx.io_context(), deadline_);
    timer_->timer.async_wait([waker = std::weak_ptr<detail::Waker>{cx.waker()}](boost::system::error_code error) {
      if (error) return;
      if (auto w = waker.lock()) w->wake();
    });
  }
  return std::nullopt;
}

SleepBranch sleep_until_branch(Clock::time_point deadline) { return SleepBranch{deadline}; }

SleepBranch sleep_branch(Clock::duration period) { return SleepBranch{Clock::now() + period}; }

namespace detail {

Awaitable<bool> run_until(Awaitable<void> body, Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor, deadline};
  // Both run on this task's strand; the group cancels the loser and waits for it to end.
  auto [order, body_error, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(body), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  if (!body_error) co_return true;
  if (!timer_error) {
    try {
      std::rethrow_exception(body_error);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) co_return false;
    } catch (...) {
    }
  }
  std::rethrow_exception(body_error);
}

}  // namespace detail

Interval::Interval(Clock::duration period, MissedTick missed) : period_(period), missed_(missed), next_(Clock::now()) {
  if (period <= Clock::duration::zero()) fatal("an interval needs a period above zero");
}

// A tick counts as late when the one after it is already due: then Delay gives up the schedule.
Clock::time_point Interval::take_tick() {
  const auto due = next_;
  const auto now = Clock::now();
  next_ = due + period_;
  if (missed_ == MissedTick::Delay && now >= next_) next_ = now + period_;
  return due;
}

}  // namespace korvane::rt
