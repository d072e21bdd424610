#include "rt/detail/permit_queue.hpp"

#include <algorithm>

namespace korvane::rt::detail {

bool PermitQueue::try_take(std::uint64_t n) {
  if (closed_ || !waiters_.empty() || available_ < n) return false;
  available_ -= n;
  return true;
}

PermitQueue::Poll PermitQueue::poll(Waiter& waiter, const std::shared_ptr<Waker>& waker) {
  if (waiter.granted) {
    waiter.granted = false;
    return Poll::Granted;
  }
  if (closed_) {
    waiters_.remove(waiter);
    return Poll::Closed;
  }
  if (!waiter.linked) {
    if (try_take(waiter.wanted)) return Poll::Granted;
    waiters_.push_back(waiter);
  }
  waiter.waker = waker;
  return Poll::Waiting;
}

void PermitQueue::withdraw(Waiter& waiter, WakeList& wakes) {
  if (waiter.linked) {
    const bool was_first = waiters_.front() == &waiter;
    waiters_.remove(waiter);
    // A first waiter that wanted more than there was may have held back smaller ones.
    if (was_first) grant(wakes);
  } else if (waiter.granted) {
    waiter.granted = false;
    release(waiter.wanted, wakes);
  }
  waiter.waker.reset();
}

void PermitQueue::release(std::uint64_t n, WakeList& wakes) {
  available_ += n;
  grant(wakes);
}

std::uint64_t PermitQueue::forget(std::uint64_t n) {
  const std::uint64_t taken = std::min(available_, n);
  available_ -= taken;
  return taken;
}

void PermitQueue::close(WakeList& wakes) {
  closed_ = true;
  waiters_.wake_all(wakes);
}

void PermitQueue::grant(WakeList& wakes) {
  if (closed_) return;
  while (Waiter* first = waiters_.front()) {
    if (available_ < first->wanted) return;
    available_ -= first->wanted;
    waiters_.pop_front();
    first->granted = true;
    wakes.add(std::move(first->waker));
  }
}

PermitQueue::Poll PermitWait::poll(PermitQueue& queue, PollContext& cx) {
  if (!waiter_) {
    if (queue.is_closed()) return PermitQueue::Poll::Closed;
    if (queue.try_take(wanted_)) return PermitQueue::Poll::Granted;
    waiter_ = std::make_unique<PermitQueue::Waiter>();
    waiter_->wanted = wanted_;
  }
  auto result = queue.poll(*waiter_, cx.waker());
  if (result != PermitQueue::Poll::Waiting) waiter_.reset();
  return result;
}

void PermitWait::withdraw(PermitQueue& queue, WakeList& wakes) {
  if (!waiter_) return;
  queue.withdraw(*waiter_, wakes);
  waiter_.reset();
}

}  // namespace korvane::rt::detail
