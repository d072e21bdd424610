#pragma once
// The once-a-minute housekeeping (the ban expiry, then the statistics push to the server links)
// as the start-up's periodic ban-expiry task: its context taken from the session runtime context
// and the session admission. Runs until the runtime stops.

#include "operator_notices/housekeeping.hpp"
#include "rt/awaitable.hpp"
#include "runtime_bootstrap/client_limits.hpp"
#include "runtime_bootstrap/session_context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap {

// Operator notices go to the context's registry in its language and frame limit, unrecorded (the
// service keeps no operation log yet); the session limit is the admission's; no share totals and
// no server links yet, so the statistics push is skipped.
korvane::operator_notices::HousekeepingContext housekeeping_context(const SessionRuntimeContext& context,
                                                                    const SessionAdmission& admission);

// Without the login auth service there is nothing to expire with: nothing is started.
rt::Awaitable<void> run_housekeeping_task(SessionRuntimeContext context, SessionAdmission admission);

}  // namespace korvane::runtime_bootstrap
