// Waiting for the first of several branches. Each round polls every branch under its own
// primitive's lock; the first ready one wins and the others take nothing (no value taken from a
// queue, no permit kept), so nothing is lost. Asio's `||` does not give that: its losing branch
// may have consumed a value already.
#pragma once

#include <boost/asio/this_coro.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/branch.hpp"

namespace korvane::rt {

namespace detail {

template <class Variant, class Slots, std::size_t... I>
Variant take_winner(Slots& slots, std::size_t winner, std::index_sequence<I...>) {
  std::optional<Variant> result;
  ((winner == I ? (void)result.emplace(std::in_place_index<I>, std::get<I>(slots).take()) : (void)0), ...);
  return std::move(*result);
}

template <Branch... Bs>
Awaitable<std::variant<typename Bs::Output...>> select_of(bool random_start, Bs... branches) {
  using Variant = std::variant<typename Bs::Output...>;
  if (spend_ready_budget()) co_await yield_now();
  std::tuple<BranchSlot<Bs>...> slots{BranchSlot<Bs>{branches}...};
  auto pollables = std::apply([](auto&... slot) { return std::array<Pollable*, sizeof...(Bs)>{&slot...}; }, slots);
  PollContext cx{co_await boost::asio::this_coro::executor};
  check_cancelled(co_await boost::asio::this_coro::cancellation_state);
  auto winner = poll_round(pollables, random_start ? random_index(pollables.size()) : 0, cx);
  // The parking loop runs in this frame, so a select that waits (a connection waiting for its
  // first bytes) holds no second frame for it.
  while (!winner) {
    co_await park(cx, true);
    check_cancelled(co_await boost::asio::this_coro::cancellation_state);
    winner = poll_round(pollables, random_start ? random_index(pollables.size()) : 0, cx);
  }
  co_return take_winner<Variant>(slots, *winner, std::index_sequence_for<Bs...>{});
}

}  // namespace detail

// Polls the branches in the order given, so the first has priority (a shutdown branch first, so
// that shutdown wins). The result's index says which branch won. Cancellation ends the wait at
// once.
template <Branch... Bs>
  requires(sizeof...(Bs) > 0)
Awaitable<std::variant<typename Bs::Output...>> select_biased(Bs... branches) {
  return detail::select_of(false, std::move(branches)...);
}

// The same, but every round starts at a randomly chosen branch, so that none is favoured when
// several are ready.
template <Branch... Bs>
  requires(sizeof...(Bs) > 0)
Awaitable<std::variant<typename Bs::Output...>> select_random(Bs... branches) {
  return detail::select_of(true, std::move(branches)...);
}

}  // namespace korvane::rt
