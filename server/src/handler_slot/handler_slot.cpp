#include "handler_slot/handler_slot.hpp"

#include <algorithm>

#include "rt/fatal.hpp"

namespace korvane::handler_slot {

std::uint64_t handler_slot_count(std::uint64_t parallelism) {
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(4, parallelism / 2));
}

HandlerSlot::HandlerSlot(std::uint64_t slots) : semaphore_(std::make_shared<rt::Semaphore>(slots)) {}

rt::Awaitable<SlotPermit> HandlerSlot::acquire() const {
  auto semaphore = semaphore_;
  auto permit = co_await semaphore->acquire();
  if (!permit) rt::fatal(kSlotsNeverClosed);
  co_return std::move(*permit);
}

std::uint64_t HandlerSlot::available() const { return semaphore_->available_permits(); }

bool HandlerSlotScope::holds_permit() const {
  std::lock_guard lock(mutex_);
  return held_.has_value();
}

std::optional<SlotPermit> HandlerSlotScope::give_up() {
  std::lock_guard lock(mutex_);
  std::optional<SlotPermit> permit = std::move(held_);
  held_.reset();
  return permit;
}

void HandlerSlotScope::restore(SlotPermit permit) {
  std::optional<SlotPermit> replaced;
  std::lock_guard lock(mutex_);
  replaced = std::move(held_);
  held_ = std::move(permit);
}

}  // namespace korvane::handler_slot
