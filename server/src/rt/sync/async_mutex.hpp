// An async mutex for state that tasks hold across waits (link state, registries, set-up
// locks): first come, first served, and the guard is an owned value that may be held across
// co_awaits and moved into other work. For state touched only between waits, use rt::Mutex.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/sync/permit_guard.hpp"

namespace korvane::rt {

// A one-permit semaphore and the value it guards. Not copyable; share it by reference or
// shared_ptr.
template <class T>
class AsyncMutex {
 public:
  using Guard = detail::PermitGuard<T, T>;
  using LockBranch = detail::GuardBranch<T, Guard>;

  template <class... Args>
  explicit AsyncMutex(Args&&... args)
      : shared_(std::make_shared<detail::GuardedValue<T>>(1, std::forward<Args>(args)...)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits in line for the lock. Cancelling the wait leaves the line and takes nothing.
  Awaitable<Guard> lock() { return wait(lock_branch()); }
  LockBranch lock_branch() { return LockBranch{shared_, 1}; }

  std::optional<Guard> try_lock() { return detail::try_guard<Guard>(shared_, 1); }

  // lock() for a plain thread; fatal on an io thread.
  Guard blocking_lock() { return Guard{shared_, std::move(*shared_->semaphore.blocking_acquire())}; }

 private:
  std::shared_ptr<detail::GuardedValue<T>> shared_;
};

}  // namespace korvane::rt
