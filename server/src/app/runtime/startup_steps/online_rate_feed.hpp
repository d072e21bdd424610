#pragma once
// The online-rate feed of the user lifecycle: the first login and the last logout of a registered
// account offered to the online-rate recorder's queue without waiting.

#include <cstdint>
#include <optional>

#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"
#include "storage/online_rates/online_rate_recorder.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

// The event of a login that made a registered account online, or of the logout that ended its last
// session; none for any other lifecycle event.
std::optional<online_rates::OnlineRateEvent> online_rate_event_of(const session_registry::LifecycleEvent& event,
                                                                  std::int64_t now);

// The recorder with the online-rate feed beside it: each login or logout is offered to the queue
// without waiting ("KORVANE_ONLINE_RATE_DEGRADED error_id=queue-full" when it has no place), then
// handed to `record` when there is one.
LifecycleEventRecorder with_online_rate_feed(LifecycleEventRecorder record, online_rates::OnlineRateSender rates);

}  // namespace korvane::runtime_bootstrap::startup_steps
