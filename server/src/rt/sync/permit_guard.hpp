// Internal to rt: a value behind a first-come-first-served semaphore, the owned guard that
// holds permits of it, and the branch that waits for them. AsyncMutex and AsyncRwLock are built
// on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "rt/detail/waker.hpp"
#include "rt/sync/semaphore.hpp"

namespace korvane::rt::detail {

template <class T>
struct GuardedValue {
  template <class... Args>
  explicit GuardedValue(std::uint64_t permits, Args&&... args)
      : semaphore(permits), value(std::forward<Args>(args)...) {}

  Semaphore semaphore;
  T value;
};

// Access to the value while the permits are held; gives them back when dropped. Keeps the
// guarded value alive, so it may outlive the lock object and move into other work.
template <class T, class Access>
class PermitGuard {
 public:
  PermitGuard(std::shared_ptr<GuardedValue<T>> shared, SemaphorePermit permit)
      : shared_(std::move(shared)), permit_(std::move(permit)) {}

  Access& operator*() const { return shared_->value; }
  Access* operator->() const { return &shared_->value; }

 private:
  std::shared_ptr<GuardedValue<T>> shared_;
  SemaphorePermit permit_;  // destroyed first: the lock is released while the value still exists
};

template <class T, class Guard>
class GuardBranch {
 public:
  using Output = Guard;

  GuardBranch(std::shared_ptr<GuardedValue<T>> shared, std::uint64_t permits)
      : shared_(std::move(shared)), acquire_(shared_->semaphore.acquire_branch(permits)) {}

  std::optional<Output> poll(PollContext& cx) {
    auto permit = acquire_.poll(cx);
    if (!permit) return std::nullopt;
    return Guard{shared_, std::move(**permit)};  // the semaphore is never closed
  }

 private:
  std::shared_ptr<GuardedValue<T>> shared_;
  AcquireBranch acquire_;
};

template <class Guard, class T>
std::optional<Guard> try_guard(const std::shared_ptr<GuardedValue<T>>& shared, std::uint64_t permits) {
  auto permit = shared->semaphore.try_acquire(permits);
  if (!permit) return std::nullopt;
  return Guard{shared, std::move(*permit)};
}

}  // namespace korvane::rt::detail
