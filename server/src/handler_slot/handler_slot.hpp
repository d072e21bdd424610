#pragma once
// Handler slots: a counting semaphore that bounds how many command executions of logged-in
// users make progress at once, server-wide. An execution runs inside a slot
// (run_in_handler_slot) and may hand its slot to another execution while it waits for a slow
// store job (release_handler_slot_while). Asio has no task-local storage, so the execution's
// scope travels as an explicit pointer; code that runs outside any slot (the console user, link
// events, admin actions) passes null.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/awaitable.hpp"
#include "rt/semaphore.hpp"

namespace korvane::handler_slot {

// The message of the invariant that a slot acquisition cannot fail.
inline constexpr std::string_view kSlotsNeverClosed = "event handler slots are never closed";

// max(1, min(4, p / 2)) for the available parallelism p: 1 slot for 1 to 3 processors, 2 for 4
// or 5, 3 for 6 or 7, 4 from 8. The login auth service uses the same number as its store-job
// limit.
std::uint64_t handler_slot_count(std::uint64_t parallelism);

using SlotPermit = rt::SemaphorePermit;

// A shared handle to the slot pool; copies share it. Never closed, never resized.
class HandlerSlot {
 public:
  explicit HandlerSlot(std::uint64_t slots);

  // Waits in line (first come, first served) for one slot. Fatal when the pool is closed,
  // which nothing does.
  rt::Awaitable<SlotPermit> acquire() const;
  std::uint64_t available() const;

 private:
  std::shared_ptr<rt::Semaphore> semaphore_;
};

// The record of an execution that runs in a slot: the pool and the permit it holds now (none
// while it has given the slot up). Its lock is held only to take the permit out or put one in.
class HandlerSlotScope {
 public:
  HandlerSlotScope(HandlerSlot slot, SlotPermit permit) : slot_(std::move(slot)), held_(std::move(permit)) {}

  const HandlerSlot& slot() const { return slot_; }
  bool holds_permit() const;

  // Takes the held permit out (none when it was already given up).
  std::optional<SlotPermit> give_up();
  // Puts a permit back, replacing (and so releasing) whatever is there.
  void restore(SlotPermit permit);

 private:
  HandlerSlot slot_;
  mutable std::mutex mutex_;
  std::optional<SlotPermit> held_;
};

// Waits for a slot, then runs the work with a scope holding it; the scope, and any permit it
// still holds, goes when the work ends or is dropped. The work receives the scope.
template <class Work>
auto run_in_handler_slot(HandlerSlot slot, Work work) -> decltype(work(std::declval<HandlerSlotScope*>())) {
  SlotPermit permit = co_await slot.acquire();
  HandlerSlotScope scope(slot, std::move(permit));
  co_return co_await work(&scope);
}

// Runs the work without holding a slot and comes back holding one: when the scope holds a
// permit it is released first, and a permit of the same pool is awaited (behind everybody who
// asked meanwhile) and put back after the work, whatever the work returned. Without a scope, or
// with one whose permit is already given up (a nested release), the work just runs.
template <class T>
rt::Awaitable<T> release_handler_slot_while(HandlerSlotScope* scope, rt::Awaitable<T> work) {
  std::optional<HandlerSlot> given_up_from;
  if (scope != nullptr) {
    if (std::optional<SlotPermit> permit = scope->give_up()) {
      permit->release();
      given_up_from = scope->slot();
    }
  }
  T value = co_await std::move(work);
  if (given_up_from) {
    SlotPermit permit = co_await given_up_from->acquire();
    scope->restore(std::move(permit));
  }
  co_return value;
}

}  // namespace korvane::handler_slot
