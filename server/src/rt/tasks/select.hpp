// Waiting for the first of several branches. Each round polls every branch under its own
// primitive's lock; the first ready one wins and the others take nothing (no value taken from a
// queue, no permit kept), so nothing is lost. Asio's `||` does not give that: its losing branch
// may have consumed a value already.
#pragma once

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"

namespace korvane::rt {

namespace detail {

// The state of one select: the branches (they live beside it, in the frame of the coroutine
// that waits, as one tuple it points to), the one result and the poll context. Only the first
// ready branch of a round is taken, so its output goes straight into the result, as the
// alternative of the branch's index: the select keeps one output, not room for each branch's.
// With `Then` giving an awaitable, the output goes on to `then` at once and the select keeps
// only the awaitable `then` gave (a lazy coroutine holding the output), not room for the largest
// output beside it. It neither moves nor copies.
template <class Then, class Kept, Branch... Bs>
class Selection {
 public:
  using Variant = std::variant<typename Bs::Output...>;

  Selection(boost::asio::any_io_executor executor, std::tuple<Bs...>& branches, Then& then)
      : branches_(&branches), then_(&then), cx_(std::move(executor)) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  // One round, from the first branch or with `random_start` from a randomly chosen one; true
  // once a branch is ready (its output is then the result).
  bool poll(bool random_start) {
    constexpr std::size_t count = sizeof...(Bs);
    const std::size_t start = random_start ? random_index(count) : 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (poll_at((start + k) % count, std::index_sequence_for<Bs...>{})) return true;
    }
    return false;
  }
  // Parks until a branch's primitive wakes the task; cancellation ends the wait.
  Park park() { return detail::park(cx_, true); }
  // The winner's output (its index is the branch's), or what `then` made of it.
  Kept& result() { return *result_; }

 private:
  template <std::size_t... I>
  bool poll_at(std::size_t index, std::index_sequence<I...>) {
    bool ready = false;
    ((index == I ? (void)(ready = poll_branch<I>()) : (void)0), ...);
    return ready;
  }
  template <std::size_t I>
  bool poll_branch() {
    auto output = std::get<I>(*branches_).poll(cx_);
    if (!output) return false;
    if constexpr (std::is_same_v<Kept, Variant>) {
      result_.emplace(std::in_place_index<I>, std::move(*output));  // values need only be movable
    } else {
      result_.emplace((*then_)(Variant(std::in_place_index<I>, std::move(*output))));
    }
    return true;
  }

  std::tuple<Bs...>* branches_;
  Then* then_;
  std::optional<Kept> result_;
  PollContext cx_;
};

// Hands the winner's output on as it is.
struct TakeSelected {
  template <class Variant>
  Variant operator()(Variant&& result) const {
    return std::move(result);
  }
};

// The select's wait, then `then` applied to the winner's output, whose result (a value, or an
// awaitable, awaited in this frame) is the select's.
template <class R, class Then, Branch... Bs>
Awaitable<R> select_of(bool random_start, Then then, std::tuple<Bs...> branches) {
  using Variant = std::variant<typename Bs::Output...>;
  constexpr bool kChained = std::is_same_v<std::invoke_result_t<Then&, Variant&&>, Awaitable<R>>;
  using Kept = std::conditional_t<kChained, Awaitable<R>, Variant>;
  if (spend_ready_budget()) co_await yield_now();
  Selection<Then, Kept, Bs...> selection{co_await boost::asio::this_coro::executor, branches, then};
  check_cancelled(co_await boost::asio::this_coro::cancellation_state);
  // The parking loop runs in this frame, so a select that waits (a connection waiting for its
  // first bytes) holds no second frame for it.
  while (!selection.poll(random_start)) {
    co_await selection.park();
    check_cancelled(co_await boost::asio::this_coro::cancellation_state);
  }
  if constexpr (kChained) {
    co_return co_await std::move(selection.result());
  } else {
    co_return then(std::move(selection.result()));
  }
}

}  // namespace detail

// Polls the branches in the order given, so the first has priority (a shutdown branch first, so
// that shutdown wins). The result's index says which branch won. Cancellation ends the wait at
// once.
template <Branch... Bs>
  requires(sizeof...(Bs) > 0)
Awaitable<std::variant<typename Bs::Output...>> select_biased(Bs... branches) {
  return detail::select_of<std::variant<typename Bs::Output...>>(false, detail::TakeSelected{},
                                                                 std::tuple<Bs...>(std::move(branches)...));
}

// select_biased whose winner goes to `then` (called with the variant), in the select's own
// frame: `then` gives the awaitable of what the event leads to, which this awaitable then
// yields. For a wait kept for long (a session's idle wait), so that the handling of its event
// needs a frame only while it runs, and what `then` holds (a lease for the wait) lives as long
// as the wait and its handling.
template <class Then, Branch... Bs>
  requires(sizeof...(Bs) > 0)
std::invoke_result_t<Then&, std::variant<typename Bs::Output...>&&> select_biased_then(Then then, Bs... branches) {
  using Result = typename std::invoke_result_t<Then&, std::variant<typename Bs::Output...>&&>::value_type;
  return detail::select_of<Result>(false, std::move(then), std::tuple<Bs...>(std::move(branches)...));
}

// The same, but every round starts at a randomly chosen branch, so that none is favoured when
// several are ready.
template <Branch... Bs>
  requires(sizeof...(Bs) > 0)
Awaitable<std::variant<typename Bs::Output...>> select_random(Bs... branches) {
  return detail::select_of<std::variant<typename Bs::Output...>>(true, detail::TakeSelected{},
                                                                 std::tuple<Bs...>(std::move(branches)...));
}

}  // namespace korvane::rt
