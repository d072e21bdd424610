// Freed heap memory given back to the system at a quiet point. A burst of work (a thousand logins
// at once) frees most of what it allocated, but the allocator keeps those pages resident in the
// io threads' arenas; once the burst has settled, one pass over the arenas on the blocking pool
// returns the free pages. The pass waits for a quiet period after the last burst it was told of
// and runs at most once per minimum interval, so a steady stream of work never triggers it in
// the middle and costs nothing while nothing happens.
#pragma once

#include <chrono>

#include "rt/tasks/io_context_ref.hpp"

namespace korvane::rt {

// How long the process must be quiet before the pass, and the least time between two passes.
inline constexpr std::chrono::milliseconds kMemoryReleaseQuiet{200};
inline constexpr std::chrono::milliseconds kMemoryReleaseInterval{500};

// Tells the process-wide release that work which may leave freed memory just happened (any
// thread). The pass runs on `where`'s blocking pool once kMemoryReleaseQuiet has gone by with no
// further call, and no sooner than kMemoryReleaseInterval after the previous pass.
void release_memory_when_quiet(IoContextRef where);

// Caps the allocator's arenas at two per processor; called once, before the process starts its
// threads. Each thread that allocates otherwise gets an arena of its own, up to eight per
// processor: with an io thread per connection context beside the main io threads and the pool, a
// burst of logins leaves its freed pages spread over that many arenas. Two per processor keeps
// the memory of a burst where one shared io_context had it, and threads still seldom wait for
// an arena. Does nothing where the allocator has no such setting.
void bound_allocator_arenas();

// How many passes have run in this process (for tests and figures).
unsigned long memory_release_passes();

}  // namespace korvane::rt
