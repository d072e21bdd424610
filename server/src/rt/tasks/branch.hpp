// A branch: one thing that a task can wait for, on its own or as one branch of a select. Each
// primitive hands out branches (mpsc's recv_branch(), a watch's changed_branch(), ...).
#pragma once

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <concepts>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "rt/awaitable.hpp"
#include "rt/channel_error.hpp"
#include "rt/tasks/deadline.hpp"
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
  [[nodiscard]] typename B::Output take() { return std::move(*output_); }

 private:
  B& branch_;
  std::optional<typename B::Output> output_;
};

// A ready branch is taken without parking (within the cooperative budget): only a wait that has
// to park costs more than the coroutine frame.
template <Branch B>
Awaitable<typename B::Output> wait_for(B branch, bool cancellable) {
  if (spend_ready_budget()) co_await yield_now();
  BranchSlot<B> slot{branch};
  auto executor = co_await boost::asio::this_coro::executor;
  PollContext cx{std::move(executor)};
  if (cancellable) check_cancelled(co_await boost::asio::this_coro::cancellation_state);
  if (!slot.poll(cx)) {
    Pollable* const branches[] = {&slot};
    co_await wait_until_ready(branches, false, cancellable, cx);
  }
  co_return slot.take();
}

// Like wait_for, but `start` runs once the branch is registered, and the task parks even if the
// branch became ready meanwhile. What `start` began therefore cannot complete within the task's
// current turn, so a cancellation requested while it ran has reached the task by the time the
// task resumes.
template <Branch B, class Start>
Awaitable<typename B::Output> wait_for_started(B branch, bool cancellable, Start start) {
  BranchSlot<B> slot{branch};
  auto executor = co_await boost::asio::this_coro::executor;
  PollContext cx{std::move(executor)};
  if (cancellable) check_cancelled(co_await boost::asio::this_coro::cancellation_state);
  const bool ready = slot.poll(cx);
  start();
  if (!ready) {
    Pollable* const branches[] = {&slot};
    co_await wait_until_ready(branches, false, cancellable, cx);
  }
  co_return slot.take();
}

// For plain threads: the branch's value, or nothing when the deadline passed first.
template <Branch B>
std::optional<typename B::Output> wait_blocking_for(B& branch, Deadline deadline) {
  BranchSlot<B> slot{branch};
  if (!wait_until_ready_blocking(slot, deadline)) return std::nullopt;
  return slot.take();
}

// A receive of a plain thread with a time limit, for receive branches whose output is a value
// or closed (an optional or an expected): the value, Timeout or Closed.
template <class T, Branch B, class Rep, class Period>
[[nodiscard]] std::expected<T, RecvTimeoutError> blocking_recv_within(B branch, std::chrono::duration<Rep, Period> limit) {
  auto received = wait_blocking_for(branch, deadline_after(limit));
  if (!received) return std::unexpected(RecvTimeoutError::Timeout);
  if (!*received) return std::unexpected(RecvTimeoutError::Closed);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(**received);
  }
}

}  // namespace detail

// Waits for one branch: select_biased of one. Cancellation ends the wait at once.
template <Branch B>
Awaitable<typename B::Output> wait(B branch) {
  return detail::wait_for(std::move(branch), true);
}

}  // namespace korvane::rt
