#pragma once
// Event-handler slots: a fixed pool of permits that bounds how many command executions of one
// client listener run their in-memory work at the same time. A handler runs inside a slot task
// (spawn_in_handler_slot / run_in_handler_slot); around every wait for a blocking job it gives
// its slot back (release_handler_slot_while) and queues for one again, behind every handler
// that asked earlier. The pool is never closed.
//
// Asio coroutines have no task-local values, so the scope of a slot task is passed down the
// handler's calls as a nullable `HandlerSlotScope*`: code outside any slot task passes nullptr
// and release_handler_slot_while then only awaits its work.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/semaphore.hpp"
#include "rt/tasks/task_set.hpp"

namespace korvane::handler_slot {

inline constexpr std::string_view kSlotsNeverClosed = "event handler slots are never closed";

// max(1, min(4, p / 2)) for an available parallelism p.
std::uint64_t handler_slot_count(std::uint64_t parallelism);

// One permit of a pool; dropping it returns the permit at once.
using HandlerSlotGrant = rt::SemaphorePermit;

// A shared handle to a pool of N slots, granted first come, first served. Copies share it.
class HandlerSlots {
 public:
  explicit HandlerSlots(std::uint64_t slots) : semaphore_(std::make_shared<rt::Semaphore>(slots)) {}

  // Waits in line for one slot. The pool is never closed; a closed one is a broken invariant.
  rt::Awaitable<HandlerSlotGrant> acquire() const;
  // A slot without waiting; none when every slot is taken or others wait in line for one.
  std::optional<HandlerSlotGrant> try_acquire() const;
  // The wait for one slot as a branch of a select, in the same line as acquire(); a winning
  // branch's grant is the expected's value (the pool is never closed).
  rt::AcquireBranch acquire_branch() const { return semaphore_->acquire_branch(1); }
  std::uint64_t free_slots() const { return semaphore_->available_permits(); }

 private:
  std::shared_ptr<rt::Semaphore> semaphore_;
};

// The slot of one slot task: the pool its grant came from and the grant, absent while the
// handler waits for a blocking job. The lock is held only to take or put the grant.
class HandlerSlotScope {
 public:
  HandlerSlotScope(HandlerSlots pool, HandlerSlotGrant grant) : pool_(std::move(pool)), grant_(std::move(grant)) {}
  HandlerSlotScope(const HandlerSlotScope&) = delete;
  HandlerSlotScope& operator=(const HandlerSlotScope&) = delete;

  const HandlerSlots& pool() const { return pool_; }
  bool holds_slot() const;
  // Takes the grant out and drops it, so the slot is free at once; false when none was held.
  bool give_up();
  // Puts a grant in, releasing any grant found there.
  void restore(HandlerSlotGrant grant);

 private:
  HandlerSlots pool_;
  mutable std::mutex mutex_;
  std::optional<HandlerSlotGrant> grant_;
};

// The work of a handler, given its scope (never null inside a slot task).
template <class T>
using SlotWork = std::function<rt::Awaitable<T>(HandlerSlotScope*)>;

// Waits for a slot, then runs the work to completion inside a scope that holds it. The scope,
// and any grant it holds, goes when the work completes or is dropped.
template <class T>
rt::Awaitable<T> run_in_handler_slot(HandlerSlots pool, SlotWork<T> work) {
  HandlerSlotGrant grant = co_await pool.acquire();
  HandlerSlotScope scope(std::move(pool), std::move(grant));
  co_return co_await work(&scope);
}

// Starts the handler as a task of `tasks` that waits for a slot before it runs; returns at once.
void spawn_in_handler_slot(rt::IoContextRef where, HandlerSlots pool, SlotWork<void> handler,
                           rt::TaskSet<void>& tasks);

// Awaits the work without holding a slot: inside a scope that holds its slot, the slot is given
// back first and taken again (in line behind earlier waiters) once the work is done, whatever
// it returned. Outside a scope (nullptr), or with the slot already given up (a nested call),
// it only awaits the work.
template <class T>
rt::Awaitable<T> release_handler_slot_while(HandlerSlotScope* scope, rt::Awaitable<T> work) {
  const bool released = scope != nullptr && scope->give_up();
  if (!released) co_return co_await std::move(work);
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    result.emplace(co_await std::move(work));
  } catch (...) {
    failure = std::current_exception();
  }
  // Also after a failed work: the handler gets its slot back before it reports the failure. In
  // an aborted task this wait ends aborted at once and takes nothing.
  scope->restore(co_await scope->pool().acquire());
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

template <>
rt::Awaitable<void> release_handler_slot_while<void>(HandlerSlotScope* scope, rt::Awaitable<void> work);

}  // namespace korvane::handler_slot
