// A deadline that its task moves often (a connection's keepalive, moved at every frame) and
// waits for as one branch of a select, with one timer kept across the waits. Moving the deadline
// only stores it; the timer, armed at most once at a time, compares the deadline in force when it
// fires and arms itself again when the deadline has moved later meanwhile, waking the task only
// once the deadline has passed. A wait that its other branches end therefore starts and cancels
// no timer, as a sleep branch made for each wait does.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "rt/tasks/branch.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::rt {

namespace detail {
// The deadline, the timer and the waiting task's waker; defined in movable_deadline.cpp.
struct MovableDeadlineState;
}  // namespace detail

class MovableDeadline {
 public:
  // Ready once the deadline in force has passed; the deadline must outlive the branch.
  class ReachedBranch {
   public:
    using Output = std::monostate;

    explicit ReachedBranch(MovableDeadline& deadline) : deadline_(&deadline) {}
    std::optional<Output> poll(detail::PollContext& cx) { return deadline_->poll(cx); }

   private:
    MovableDeadline* deadline_;
  };

  explicit MovableDeadline(Clock::time_point at);
  MovableDeadline(const MovableDeadline&) = delete;
  MovableDeadline& operator=(const MovableDeadline&) = delete;
  // Cancels the timer's wait, whose handler then does nothing.
  ~MovableDeadline();

  // Later or earlier; a wait in progress sees the new deadline at its next poll, or when the
  // timer armed for the old one fires.
  void move_to(Clock::time_point at);
  Clock::time_point at() const;
  ReachedBranch reached_branch() { return ReachedBranch{*this}; }

 private:
  std::optional<std::monostate> poll(detail::PollContext& cx);

  std::shared_ptr<detail::MovableDeadlineState> state_;
};

}  // namespace korvane::rt
