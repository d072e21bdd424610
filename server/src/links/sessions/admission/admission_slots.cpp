#include "links/sessions/admission/admission_slots.hpp"

#include <utility>

#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {

AdmissionSlots::Held::Held(AdmissionSlots& slots, std::string name) : slots_(&slots), name_(std::move(name)) {}

AdmissionSlots::Held::Held(Held&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), name_(std::move(other.name_)) {}

AdmissionSlots::Held::~Held() {
  if (slots_ != nullptr) slots_->release(name_);
}

std::optional<AdmissionSlots::Held> AdmissionSlots::take(const std::string& name) {
  std::lock_guard lock{mutex_};
  if (!names_.insert(name).second) return std::nullopt;
  return Held(*this, name);
}

rt::Awaitable<std::optional<AdmissionSlots::Held>> AdmissionSlots::take_by(
    std::string name, std::chrono::steady_clock::time_point deadline, rt::watch::Receiver<bool>& stop) {
  for (;;) {
    // Registered before the slot is tried, so that a release between the two is not missed.
    auto released = released_.notified();
    if (auto held = take(name)) co_return held;
    if (stop.borrow() || std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    auto woke = co_await rt::select_biased(stop.changed_branch(), rt::sleep_until_branch(deadline),
                                           std::move(released));
    if (woke.index() != 2) co_return std::nullopt;
  }
}

void AdmissionSlots::release(const std::string& name) {
  {
    std::lock_guard lock{mutex_};
    names_.erase(name);
  }
  released_.notify_waiters();
}

}  // namespace korvane::server_link
