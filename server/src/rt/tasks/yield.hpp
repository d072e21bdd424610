#pragma once
// Giving way: a task lets what is already queued on its executor run before it goes on.

#include "rt/awaitable.hpp"

namespace korvane::rt {

// Queues the calling task behind the handlers already queued on its executor (for a task on a
// strand, behind that strand's queue) and resumes it after them.
Awaitable<void> yield_now();

}  // namespace korvane::rt
