// Notify: a wake-up without a value, between tasks and threads. A wait is registered before the
// caller checks its condition (make the Notified, enable it, check, then wait), so a
// notification that comes between the check and the wait is never lost.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/detail/wait_list.hpp"

namespace korvane::rt {

namespace detail {

struct NotifyState {
  struct Waiter : WaitNode {
    enum class By { Nobody, One, All } notified_by = By::Nobody;
  };

  // Under the lock: hands one notification to the first waiter, or keeps it as the permit.
  void notify_one_locked(WakeList& wakes);

  std::mutex mutex;
  bool permit = false;           // a notify_one that found nobody waiting
  std::uint64_t generation = 0;  // counts notify_waiters calls
  WaitList<Waiter> waiters;
};

}  // namespace detail

// One wait for a notification; a branch. It counts as waiting from the moment it is made for
// notify_waiters, and from enable() (or its first poll) for notify_one. Dropped after it was
// chosen by notify_one but before it was taken, it passes the notification on.
class Notified {
 public:
  using Output = std::monostate;

  Notified(std::shared_ptr<detail::NotifyState> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}
  Notified(Notified&&) noexcept = default;
  Notified& operator=(Notified&&) = delete;
  ~Notified();

  // Joins the queue for notify_one now, so a notification sent before the wait starts is kept
  // for it. Takes a stored permit at once if there is one.
  void enable();

  std::optional<Output> poll(detail::PollContext& cx);

 private:
  // Under the lock: true once this wait has been notified (taking what notified it).
  bool take_locked();

  std::shared_ptr<detail::NotifyState> state_;
  std::uint64_t generation_;
  std::unique_ptr<detail::NotifyState::Waiter> waiter_;
  bool done_ = false;
};

// Not copyable or movable; share it by reference or shared_ptr.
class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the longest-waiting enabled wait; with none, the next wait completes at once (one
  // stored notification at most).
  void notify_one();

  // Wakes every wait made before this call, enabled or not; stores nothing.
  void notify_waiters();

  // A wait, registered for notify_waiters at once.
  Notified notified() const;

  // Waits for a notification (notified() awaited at once).
  Awaitable<std::monostate> wait() const { return rt::wait(notified()); }

 private:
  std::shared_ptr<detail::NotifyState> state_ = std::make_shared<detail::NotifyState>();
};

}  // namespace korvane::rt
