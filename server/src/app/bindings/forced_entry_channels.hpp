#pragma once
// The confinement sweep's view of the channels: channel members read from the registry, the
// session's settle period from the settle tables, and the forced join through the joins the
// server makes for a session (origin Confinement). Bound as the periodic forced-entry task.

#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::main {

// The sweep, once a second, over the context's channels; returns at once without a channel
// service or forced-entry settings.
rt::Awaitable<void> run_forced_entry_confinement(runtime_bootstrap::SessionRuntimeContext context);

}  // namespace korvane::main
