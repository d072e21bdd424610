// Internal to rt: runs an awaitable and keeps its value in the caller's slot, for places that
// need an Awaitable<void> (co_spawn would otherwise ask for a default-constructible value).
#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/detail/value_of.hpp"

namespace korvane::rt::detail {

template <class T>
using OutcomeSlot = std::optional<ValueOf<T>>;

// The slot must outlive the returned awaitable.
template <class T>
Awaitable<void> store_outcome(Awaitable<T> op, OutcomeSlot<T>* out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    out->emplace();
  } else {
    out->emplace(co_await std::move(op));
  }
}

}  // namespace korvane::rt::detail
