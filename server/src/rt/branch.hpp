// A branch: one thing that a task can wait for, on its own or as one branch of a select. Each
// primitive hands out branches (mpsc's recv_branch(), a watch's changed_branch(), ...).
#pragma once

#include <concepts>
#include <optional>
#include <utility>

#include "rt/awaitable.hpp"
#include "rt/detail/waker.hpp"

namespace korvane::rt {

// poll() runs under the primitive's own lock and either takes the ready value (the only way a
// branch changes its primitive) or registers the context's waker there. A branch that is
// destroyed unready takes its registration back, and gives back anything handed to it but not
// yet taken (a semaphore's permits, a notification), so a branch that loses consumes nothing.
template <class B>
concept Branch = std::move_constructible<B> && requires(B& branch, detail::PollContext& cx) {
  typename B::Output;
  { branch.poll(cx) } -> std::same_as<std::optional<typename B::Output>>;
};

namespace detail {

template <Branch B>
class BranchSlot final : public Pollable {
 public:
  explicit BranchSlot(B& branch) : branch_(branch) {}

  bool poll(PollContext& cx) override {
    auto output = branch_.poll(cx);
    if (!output) return false;
    output_.emplace(std::move(*output));  // values need only be movable, not assignable
    return true;
  }
  typename B::Output take() { return std::move(*output_); }

 private:
  B& branch_;
  std::optional<typename B::Output> output_;
};

template <Branch B>
Awaitable<typename B::Output> wait_for(B branch, bool cancellable) {
  BranchSlot<B> slot{branch};
  Pollable* const branches[] = {&slot};
  co_await wait_until_ready(branches, false, cancellable);
  co_return slot.take();
}

// For plain threads: the branch's value, or nothing when the deadline passed first.
template <Branch B>
std::optional<typename B::Output> wait_blocking_for(B& branch, Deadline deadline) {
  BranchSlot<B> slot{branch};
  if (!wait_until_ready_blocking(slot, deadline)) return std::nullopt;
  return slot.take();
}

}  // namespace detail

// Waits for one branch: select_biased of one. Cancellation ends the wait at once.
template <Branch B>
Awaitable<typename B::Output> wait(B branch) {
  return detail::wait_for(std::move(branch), true);
}

}  // namespace korvane::rt
