// A counting semaphore for tasks and threads: admission limits and bounded execution. Waiters
// are served first come, first served; a permit is an owned value that may move into the work
// it admits (another task, a blocking job) and gives its permits back when dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/detail/permit_queue.hpp"

namespace korvane::rt {

// The semaphore was closed.
enum class AcquireError { Closed };

enum class TryAcquireError { NoPermits, Closed };

std::string_view to_string(AcquireError error);
std::string_view to_string(TryAcquireError error);

namespace detail {

struct SemaphoreState {
  explicit SemaphoreState(std::uint64_t permits) : queue(permits) {}

  void release(std::uint64_t n);

  mutable std::mutex mutex;
  PermitQueue queue;
};

}  // namespace detail

// Permits taken from a Semaphore; given back when dropped (or released), unless forgotten. Holds
// its own share of the semaphore, so it may outlive the Semaphore object.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit() { release(); }

  std::uint64_t count() const { return count_; }

  // Gives the permits back now.
  void release();

  // Drops the permits without giving them back: the semaphore has that many fewer for good.
  void forget();

 private:
  friend class Semaphore;
  friend class AcquireBranch;

  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::uint64_t count)
      : state_(std::move(state)), count_(count) {}

  std::shared_ptr<detail::SemaphoreState> state_;
  std::uint64_t count_ = 0;
};

// The branch that acquires permits (see Semaphore::acquire_branch).
class AcquireBranch {
 public:
  using Output = std::expected<SemaphorePermit, AcquireError>;

  AcquireBranch(std::shared_ptr<detail::SemaphoreState> state, std::uint64_t n) : state_(std::move(state)), wait_(n) {}
  AcquireBranch(AcquireBranch&&) noexcept = default;
  AcquireBranch& operator=(AcquireBranch&&) = delete;
  ~AcquireBranch();

  std::optional<Output> poll(detail::PollContext& cx);

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
  detail::PermitWait wait_;
};

// Not copyable or movable; share it by reference or shared_ptr. Permits in use live on after it.
class Semaphore {
 public:
  static constexpr std::uint64_t kMaxPermits = (std::uint64_t{1} << 61) - 1;

  // Fatal above kMaxPermits.
  explicit Semaphore(std::uint64_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // n permits at once, only when they are free and nobody is queued ahead; never waits.
  [[nodiscard]] std::expected<SemaphorePermit, TryAcquireError> try_acquire(std::uint64_t n = 1);

  // Waits in line for n permits, all given together. Closed when the semaphore is closed before
  // they are granted. Cancelling the wait gives back whatever was granted to it.
  Awaitable<std::expected<SemaphorePermit, AcquireError>> acquire(std::uint64_t n = 1);
  AcquireBranch acquire_branch(std::uint64_t n = 1);

  // acquire() for a plain thread; fatal on an io thread.
  [[nodiscard]] std::expected<SemaphorePermit, AcquireError> blocking_acquire(std::uint64_t n = 1);

  // Adds permits (first to the queued waiters); fatal when the free permits would exceed
  // kMaxPermits.
  void add_permits(std::uint64_t n);

  // Removes up to n free permits for good and says how many.
  std::uint64_t forget_permits(std::uint64_t n);

  std::uint64_t available_permits() const;

  // Every waiting and later acquire answers Closed; permits already held stay valid.
  void close();
  bool is_closed() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace korvane::rt
