// A fair async read-write lock for state that tasks hold across waits. Readers share it; a
// writer has it alone. Fair: a writer that waits holds back readers that come after it, and
// everyone is served in the order they came. Guards are owned values, held across co_awaits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/sync/permit_guard.hpp"

namespace korvane::rt {

// A reader takes one permit of a first-come-first-served semaphore, a writer takes all of them.
// Not copyable; share it by reference or shared_ptr.
template <class T>
class AsyncRwLock {
 public:
  static constexpr std::uint64_t kMaxReaders = std::uint64_t{1} << 32;

  using ReadGuard = detail::PermitGuard<T, const T>;
  using WriteGuard = detail::PermitGuard<T, T>;
  using ReadBranch = detail::GuardBranch<T, ReadGuard>;
  using WriteBranch = detail::GuardBranch<T, WriteGuard>;

  template <class... Args>
  explicit AsyncRwLock(Args&&... args)
      : shared_(std::make_shared<detail::GuardedValue<T>>(kMaxReaders, std::forward<Args>(args)...)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Wait in line; cancelling a wait leaves the line and takes nothing.
  Awaitable<ReadGuard> read() { return wait(read_branch()); }
  Awaitable<WriteGuard> write() { return wait(write_branch()); }
  ReadBranch read_branch() { return ReadBranch{shared_, 1}; }
  WriteBranch write_branch() { return WriteBranch{shared_, kMaxReaders}; }

  std::optional<ReadGuard> try_read() { return detail::try_guard<ReadGuard>(shared_, 1); }
  std::optional<WriteGuard> try_write() { return detail::try_guard<WriteGuard>(shared_, kMaxReaders); }

 private:
  std::shared_ptr<detail::GuardedValue<T>> shared_;
};

}  // namespace korvane::rt
