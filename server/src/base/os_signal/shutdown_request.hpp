#pragma once
// ShutdownRequest: the flag that ends the serving phase. It goes from false to true once and
// never back. Setters (the signal task, the shutdown route) raise it; waiters (the serve wait,
// background tasks that stop with it) wake when it is raised or when the last setter is gone.
// Setters and waiters may live on any thread; waiting happens in tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "rt/tasks/task.hpp"

namespace korvane::os_signal {

namespace detail {
struct ShutdownState;
}  // namespace detail

class ShutdownSetter {
 public:
  ShutdownSetter(const ShutdownSetter& other);
  ShutdownSetter& operator=(const ShutdownSetter&) = delete;
  ShutdownSetter(ShutdownSetter&& other) noexcept;
  ShutdownSetter& operator=(ShutdownSetter&&) = delete;
  ~ShutdownSetter();

  // Raises the flag and wakes every waiter; refused (false, nothing changes) while nobody waits.
  bool request() const;

 private:
  friend std::pair<ShutdownSetter, class ShutdownWaiter> make_shutdown_request();
  explicit ShutdownSetter(std::shared_ptr<detail::ShutdownState> state);
  std::shared_ptr<detail::ShutdownState> state_;
};

class ShutdownWaiter {
 public:
  ShutdownWaiter(const ShutdownWaiter& other);
  ShutdownWaiter& operator=(const ShutdownWaiter&) = delete;
  ShutdownWaiter(ShutdownWaiter&& other) noexcept;
  ShutdownWaiter& operator=(ShutdownWaiter&&) = delete;
  ~ShutdownWaiter();

  bool is_requested() const;
  // True once every setter is gone, so the flag can no longer change.
  bool is_final() const;

  // Ends once the flag is true or every setter is gone. A cancelled task ends the wait at once.
  rt::Awaitable<void> wait() const;
  // The same wait, but a cancelled task gets false instead of an exception: for a wait raced
  // against other work on every connection, where a throw and its unwind would cost more than
  // the work.
  rt::Awaitable<bool> wait_or_cancelled() const;

 private:
  friend std::pair<ShutdownSetter, ShutdownWaiter> make_shutdown_request();
  explicit ShutdownWaiter(std::shared_ptr<detail::ShutdownState> state);
  std::shared_ptr<detail::ShutdownState> state_;
};

// A new flag, false, with its first setter and its first waiter.
std::pair<ShutdownSetter, ShutdownWaiter> make_shutdown_request();

}  // namespace korvane::os_signal
