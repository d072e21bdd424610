#include "rt/tasks/yield.hpp"

#include "rt/detail/waker.hpp"

namespace korvane::rt {

Awaitable<void> yield_now() { return detail::yield_now(); }

}  // namespace korvane::rt
