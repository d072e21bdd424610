// Internal to rt: what a channel or a cell holds for a value type T, so that T = void (a signal
// without a value) needs no code of its own.
#pragma once

#include <type_traits>
#include <variant>

namespace korvane::rt::detail {

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace korvane::rt::detail
