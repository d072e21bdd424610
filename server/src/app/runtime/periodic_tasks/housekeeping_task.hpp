#pragma once
// The once-a-minute housekeeping (the ban expiry, then the statistics push to the server links)
// as the start-up's periodic ban-expiry task: its context taken from the session runtime context
// and the session admission. Runs until the runtime stops.

#include "commands/operator_notices/housekeeping.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "rt/awaitable.hpp"
#include "state/context/client_limits.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

// Operator notices as the periodic tasks send them: to the context's registry in its language
// and frame limit, with the server as the actor, unrecorded (the service keeps no operation log
// yet).
korvane::operator_notices::NoticeDeliveryContext periodic_notice_context(const SessionRuntimeContext& context);

// The session limit is the admission's, the share totals the committed shares' (0 and 0 without
// a share runtime), the linked servers those of the context's statistics slot (none: the
// statistics push is skipped).
korvane::operator_notices::HousekeepingContext housekeeping_context(const SessionRuntimeContext& context,
                                                                    const SessionAdmission& admission);

// Without the login auth service there is nothing to expire with: nothing is started.
rt::Awaitable<void> run_housekeeping_task(SessionRuntimeContext context, SessionAdmission admission);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
