#include "rt/sync/semaphore.hpp"

#include <utility>

#include "rt/fatal.hpp"

namespace korvane::rt {

std::string_view to_string(AcquireError) { return "semaphore closed"; }

std::string_view to_string(TryAcquireError error) {
  switch (error) {
    case TryAcquireError::NoPermits: return "no permits available";
    case TryAcquireError::Closed: return "semaphore closed";
  }
  return "acquire failed";
}

namespace detail {

void SemaphoreState::release(std::uint64_t n) {
  WakeList wakes;
  std::lock_guard lock{mutex};
  if (n > Semaphore::kMaxPermits - queue.available()) fatal("a semaphore would hold more than 2^61-1 permits");
  queue.release(n, wakes);
}

}  // namespace detail

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void SemaphorePermit::release() {
  if (state_ && count_ > 0) state_->release(count_);
  state_.reset();
  count_ = 0;
}

void SemaphorePermit::forget() {
  state_.reset();
  count_ = 0;
}

AcquireBranch::~AcquireBranch() {
  if (!state_ || !wait_.is_queued()) return;
  detail::WakeList wakes;
  std::lock_guard lock{state_->mutex};
  wait_.withdraw(state_->queue, wakes);
}

std::optional<AcquireBranch::Output> AcquireBranch::poll(detail::PollContext& cx) {
  std::lock_guard lock{state_->mutex};
  switch (wait_.poll(state_->queue, cx)) {
    case detail::PermitQueue::Poll::Granted: return Output{SemaphorePermit{state_, wait_.wanted()}};
    case detail::PermitQueue::Poll::Closed: return Output{std::unexpected(AcquireError::Closed)};
    case detail::PermitQueue::Poll::Waiting: break;
  }
  return std::nullopt;
}

Semaphore::Semaphore(std::uint64_t permits) {
  if (permits > kMaxPermits) fatal("a semaphore would hold more than 2^61-1 permits");
  state_ = std::make_shared<detail::SemaphoreState>(permits);
}

std::expected<SemaphorePermit, TryAcquireError> Semaphore::try_acquire(std::uint64_t n) {
  std::lock_guard lock{state_->mutex};
  if (state_->queue.is_closed()) return std::unexpected(TryAcquireError::Closed);
  if (!state_->queue.try_take(n)) return std::unexpected(TryAcquireError::NoPermits);
  return SemaphorePermit{state_, n};
}

Awaitable<std::expected<SemaphorePermit, AcquireError>> Semaphore::acquire(std::uint64_t n) {
  return wait(acquire_branch(n));
}

AcquireBranch Semaphore::acquire_branch(std::uint64_t n) {
  if (n > kMaxPermits) fatal("an acquire of more than 2^61-1 permits can never be granted");
  return AcquireBranch{state_, n};
}

std::expected<SemaphorePermit, AcquireError> Semaphore::blocking_acquire(std::uint64_t n) {
  auto branch = acquire_branch(n);
  return *detail::wait_blocking_for(branch, std::nullopt);
}

void Semaphore::add_permits(std::uint64_t n) { state_->release(n); }

std::uint64_t Semaphore::forget_permits(std::uint64_t n) {
  std::lock_guard lock{state_->mutex};
  return state_->queue.forget(n);
}

std::uint64_t Semaphore::available_permits() const {
  std::lock_guard lock{state_->mutex};
  return state_->queue.available();
}

void Semaphore::close() {
  detail::WakeList wakes;
  std::lock_guard lock{state_->mutex};
  state_->queue.close(wakes);
}

bool Semaphore::is_closed() const {
  std::lock_guard lock{state_->mutex};
  return state_->queue.is_closed();
}

}  // namespace korvane::rt
