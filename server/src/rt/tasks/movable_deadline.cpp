#include "rt/tasks/movable_deadline.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <mutex>

#include "rt/fatal.hpp"

namespace korvane::rt {

namespace asio = boost::asio;

// The timer runs on the io_context itself, as a sleep branch's does: its handler only reads the
// deadline and wakes the Waker, under the state's mutex, which any thread may take. Every use of
// the timer is under that mutex, so the task and the handler never touch it at once.
namespace detail {

struct MovableDeadlineState {
  using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;

  explicit MovableDeadlineState(Clock::time_point at) : deadline(at) {}

  mutable std::mutex mutex;
  Clock::time_point deadline;
  // Made at the first wait that has to park, on the waiting task's io_context.
  std::optional<Timer> timer;
  // The expiry of the timer's wait in flight, if any.
  std::optional<Clock::time_point> armed_for;
  // Numbers the timer's waits: the handler of a wait that a later arming replaced does nothing.
  std::uint64_t arming = 0;
  // The waker of the task's latest wait.
  std::weak_ptr<Waker> waiter;
};

}  // namespace detail

namespace {

using DeadlineState = detail::MovableDeadlineState;

void arm_locked(const std::shared_ptr<DeadlineState>& state);

void on_timer_fired(const std::weak_ptr<DeadlineState>& weak, std::uint64_t arming) {
  const auto state = weak.lock();
  if (!state) return;
  std::weak_ptr<detail::Waker> waiter;
  {
    std::lock_guard lock(state->mutex);
    if (arming != state->arming) return;
    state->armed_for.reset();
    if (Clock::now() < state->deadline) {
      arm_locked(state);  // moved later since this wait was armed
      return;
    }
    waiter = state->waiter;
  }
  if (auto waker = waiter.lock()) waker->wake();
}

void arm_locked(const std::shared_ptr<DeadlineState>& state) {
  state->timer->expires_at(state->deadline);  // cancels a wait in flight, if any
  state->armed_for = state->deadline;
  const std::uint64_t arming = ++state->arming;
  state->timer->async_wait([weak = std::weak_ptr<DeadlineState>(state), arming](boost::system::error_code error) {
    if (!error) on_timer_fired(weak, arming);
  });
}

}  // namespace

MovableDeadline::MovableDeadline(Clock::time_point at) : state_(std::make_shared<detail::MovableDeadlineState>(at)) {}

MovableDeadline::~MovableDeadline() {
  std::lock_guard lock(state_->mutex);
  if (state_->timer) state_->timer->cancel();
}

void MovableDeadline::move_to(Clock::time_point at) {
  std::lock_guard lock(state_->mutex);
  state_->deadline = at;
}

Clock::time_point MovableDeadline::at() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadline;
}

std::optional<std::monostate> MovableDeadline::poll(detail::PollContext& cx) {
  std::lock_guard lock(state_->mutex);
  if (Clock::now() >= state_->deadline) return std::monostate{};
  if (!cx.in_task()) fatal("a movable deadline in a blocking wait");
  state_->waiter = cx.waker();
  if (!state_->timer) {
    // Every task runs on an io_context, directly or through a strand.
    if (cx.io_context() == nullptr) fatal("a movable deadline outside an io_context");
    state_->timer.emplace(*cx.io_context());
  }
  // A timer armed for a later instant than the deadline now in force would wake the task late.
  if (!state_->armed_for || *state_->armed_for > state_->deadline) arm_locked(state_);
  return std::nullopt;
}

}  // namespace korvane::rt
