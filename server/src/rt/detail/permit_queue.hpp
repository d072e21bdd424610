// Internal to rt: first-come-first-served permit accounting, kept under its owner's lock. A
// Semaphore and the slots of a bounded mpsc queue are built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "rt/detail/wait_list.hpp"
#include "rt/detail/waker.hpp"

namespace korvane::rt::detail {

class PermitQueue {
 public:
  // One waiter that wants `wanted` permits. Permits are handed to the waiter at the head of the
  // queue as soon as there are enough; a waiter that leaves without taking them gives them back.
  struct Waiter : WaitNode {
    std::uint64_t wanted = 0;
    bool granted = false;
  };

  enum class Poll { Granted, Waiting, Closed };

  explicit PermitQueue(std::uint64_t permits) : available_(permits) {}

  std::uint64_t available() const { return available_; }
  bool is_closed() const { return closed_; }

  // Takes n permits at once, only when nobody is queued ahead and the queue is open.
  bool try_take(std::uint64_t n);

  // The waiter's permits are its own (Granted), it is queued with the waker (Waiting), or the
  // queue is closed (Closed, the waiter out of the queue). Permits granted before a close are
  // still given.
  Poll poll(Waiter& waiter, const std::shared_ptr<Waker>& waker);

  // The waiter leaves: out of the queue, or its granted permits back.
  void withdraw(Waiter& waiter, WakeList& wakes);

  // Permits back (or new ones); they go to the queued waiters first, in order.
  void release(std::uint64_t n, WakeList& wakes);

  // Removes up to n free permits and says how many.
  std::uint64_t forget(std::uint64_t n);

  // Every queued waiter is woken and sees Closed; no permit is granted any more.
  void close(WakeList& wakes);

 private:
  void grant(WakeList& wakes);

  std::uint64_t available_;
  bool closed_ = false;
  WaitList<Waiter> waiters_;
};

// The state of one wait for permits, owned by the waiting branch: its waiter is made only when
// the branch has to queue.
class PermitWait {
 public:
  explicit PermitWait(std::uint64_t wanted) : wanted_(wanted) {}
  PermitWait(PermitWait&&) noexcept = default;
  PermitWait& operator=(PermitWait&&) = delete;

  std::uint64_t wanted() const { return wanted_; }

  // Under the owner's lock. Granted means the permits now belong to the caller.
  PermitQueue::Poll poll(PermitQueue& queue, PollContext& cx);

  // Under the owner's lock, when the branch is dropped: takes back its place or its permits.
  void withdraw(PermitQueue& queue, WakeList& wakes);

  bool is_queued() const { return waiter_ != nullptr; }

 private:
  std::uint64_t wanted_;
  std::unique_ptr<PermitQueue::Waiter> waiter_;
};

}  // namespace korvane::rt::detail
