#include "rt/sync/notify.hpp"

namespace korvane::rt {

namespace detail {

void NotifyState::notify_one_locked(WakeList& wakes) {
  if (auto* waiter = waiters.pop_front()) {
    waiter->notified_by = Waiter::By::One;
    wakes.add(std::move(waiter->waker));
  } else {
    permit = true;
  }
}

}  // namespace detail

Notified::~Notified() {
  if (!state_ || done_) return;
  detail::WakeList wakes;
  std::lock_guard lock{state_->mutex};
  if (!waiter_) return;
  state_->waiters.remove(*waiter_);
  // Chosen by notify_one but never taken: the notification goes to the next wait.
  if (waiter_->notified_by == detail::NotifyState::Waiter::By::One) state_->notify_one_locked(wakes);
}

bool Notified::take_locked() {
  if (done_) return true;
  if (waiter_ && waiter_->notified_by != detail::NotifyState::Waiter::By::Nobody) {
    done_ = true;
  } else if (state_->generation != generation_) {
    done_ = true;  // a notify_waiters since this wait was made
  } else if (state_->permit) {
    state_->permit = false;
    done_ = true;
  }
  if (done_ && waiter_) state_->waiters.remove(*waiter_);
  return done_;
}

void Notified::enable() {
  std::lock_guard lock{state_->mutex};
  if (take_locked()) return;
  if (!waiter_) waiter_ = std::make_unique<detail::NotifyState::Waiter>();
  if (!waiter_->linked) state_->waiters.push_back(*waiter_);
}

std::optional<Notified::Output> Notified::poll(detail::PollContext& cx) {
  std::lock_guard lock{state_->mutex};
  if (take_locked()) return Output{};
  if (!waiter_) waiter_ = std::make_unique<detail::NotifyState::Waiter>();
  if (!waiter_->linked) state_->waiters.push_back(*waiter_);
  waiter_->waker = cx.waker();
  return std::nullopt;
}

void Notify::notify_one() {
  detail::WakeList wakes;
  std::lock_guard lock{state_->mutex};
  state_->notify_one_locked(wakes);
}

void Notify::notify_waiters() {
  detail::WakeList wakes;
  std::lock_guard lock{state_->mutex};
  ++state_->generation;
  while (auto* waiter = state_->waiters.pop_front()) {
    waiter->notified_by = detail::NotifyState::Waiter::By::All;
    wakes.add(std::move(waiter->waker));
  }
}

Notified Notify::notified() const {
  std::lock_guard lock{state_->mutex};
  return Notified{state_, state_->generation};
}

}  // namespace korvane::rt
