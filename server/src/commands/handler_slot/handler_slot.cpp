#include "commands/handler_slot/handler_slot.hpp"

#include <algorithm>

#include "rt/fatal.hpp"

namespace korvane::handler_slot {

std::uint64_t handler_slot_count(std::uint64_t parallelism) {
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(4, parallelism / 2));
}

rt::Awaitable<HandlerSlotGrant> HandlerSlots::acquire() const {
  auto granted = co_await semaphore_->acquire(1);
  if (!granted) rt::fatal(kSlotsNeverClosed);
  co_return std::move(*granted);
}

std::optional<HandlerSlotGrant> HandlerSlots::try_acquire() const {
  auto granted = semaphore_->try_acquire(1);
  if (!granted) return std::nullopt;
  return std::move(*granted);
}

bool HandlerSlotScope::holds_slot() const {
  std::lock_guard lock{mutex_};
  return grant_.has_value();
}

bool HandlerSlotScope::give_up() {
  std::optional<HandlerSlotGrant> taken;
  {
    std::lock_guard lock{mutex_};
    taken.swap(grant_);
  }
  return taken.has_value();  // dropped here, outside the lock: the slot is free
}

void HandlerSlotScope::restore(HandlerSlotGrant grant) {
  std::optional<HandlerSlotGrant> previous;
  {
    std::lock_guard lock{mutex_};
    previous.swap(grant_);
    grant_.emplace(std::move(grant));
  }
}

void spawn_in_handler_slot(rt::IoContextRef where, HandlerSlots pool, SlotWork<void> handler,
                           rt::TaskSet<void>& tasks) {
  tasks.spawn(where, run_in_handler_slot<void>(std::move(pool), std::move(handler)));
}

template <>
rt::Awaitable<void> release_handler_slot_while<void>(HandlerSlotScope* scope, rt::Awaitable<void> work) {
  const bool released = scope != nullptr && scope->give_up();
  if (!released) {
    co_await std::move(work);
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  scope->restore(co_await scope->pool().acquire());
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvane::handler_slot
