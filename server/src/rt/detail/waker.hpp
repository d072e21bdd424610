// Internal to rt: how a task or a plain thread waits. A wait polls one or more branches (things
// to wait for); a branch that is not ready registers the wait's Waker with its primitive, under
// that primitive's lock, and the primitive wakes the Waker once something changed. The task then
// polls again. Nothing is taken from a primitive except by a poll that finds it ready, so a wait
// that is cancelled, or a select branch that loses, consumes nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "rt/awaitable.hpp"

namespace korvane::rt::detail {

struct Parked;
class ParkedWaits;
struct ParkInitiation;
struct CancelParked;
struct WaitOrigin;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The one thing a waiting task parks on (or a plain thread blocks on). Wake-ups do not count:
// several before the next wait are one. Always held by shared_ptr.
class Waker : public std::enable_shared_from_this<Waker> {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Any thread, any lock released. The parked task's resumption is posted to its own executor,
  // never run inline; a blocked thread is notified; with nobody waiting yet, the next wait
  // returns at once.
  void wake();

  // Blocks the calling thread until woken (true) or until the deadline passes (false).
  bool wait_blocking(Deadline deadline);

 private:
  friend class ParkedWaits;
  friend struct ParkInitiation;
  friend struct CancelParked;

  void park(std::unique_ptr<Parked> parked, bool cancellable);
  void deliver();
  void cancel();

  std::mutex mutex_;
  std::condition_variable thread_wake_;
  bool woken_ = false;
  bool delivery_posted_ = false;
  bool thread_waiting_ = false;
  std::unique_ptr<Parked> parked_;
  // Links in the registry of parked waits of the parked task's io_context; the links are
  // guarded by the registry's mutex.
  ParkedWaits* registry_ = nullptr;
  Waker* registry_prev_ = nullptr;
  Waker* registry_next_ = nullptr;
  bool registered_ = false;
};

// What a branch's poll is given: the wait's Waker (made on first use) and where the waiting
// task runs (null for a plain thread), for branches that start a timer.
class PollContext {
 public:
  explicit PollContext(const WaitOrigin* origin) : origin_(origin) {}

  const std::shared_ptr<Waker>& waker() {
    if (!waker_) waker_ = std::make_shared<Waker>();
    return waker_;
  }
  const WaitOrigin* origin() const { return origin_; }

 private:
  std::shared_ptr<Waker> waker_;
  const WaitOrigin* origin_;
};

// A branch as the wait loops see it: true once it is ready (its value then taken and kept by the
// branch), false after registering the context's waker.
class Pollable {
 public:
  virtual bool poll(PollContext& cx) = 0;

 protected:
  ~Pollable() = default;
};

// Polls the branches until one is ready and gives its index. Each round starts at branch 0, or
// with `random_start` at a randomly chosen branch. When `cancellable`, cancellation of the
// awaiting task (already requested, or arriving while it waits, or between a wake-up and the
// task's resumption) ends the wait with operation_aborted and no branch is polled again; when
// not, cancellation is left for the task's next wait.
Awaitable<std::size_t> wait_until_ready(std::span<Pollable* const> branches, bool random_start, bool cancellable);

// The same for a plain thread and one branch: true once it is ready, false when the deadline
// passed first. Fatal on an io thread.
bool wait_until_ready_blocking(Pollable& branch, Deadline deadline);

}  // namespace korvane::rt::detail
