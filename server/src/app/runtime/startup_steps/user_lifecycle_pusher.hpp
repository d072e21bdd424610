#pragma once
// The user-lifecycle pusher: the task that drains the lifecycle queue in order. A login or
// logout on the queue is recorded in the operation log (login.accepted, logout.completed; the
// served process records them where they are emitted instead, record_lifecycle_event); a speed or data
// port change is applied to the registry in its place in that order and answered. No link layer
// runs yet, so nothing is forwarded to linked servers.

#include <memory>

#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"
#include "rt/awaitable.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

// Runs until the queue is closed and drained.
rt::Awaitable<void> run_user_lifecycle_pusher(UserLifecycleReceiver lifecycle,
                                              std::shared_ptr<session_registry::SessionRegistry> registry,
                                              operation_log::OperationLog log);

// The operation event of one lifecycle event: login.accepted or logout.completed. It does not
// wait, so the registry's sink may call it under the registry's lifecycle locks.
void record_lifecycle_event(operation_log::OperationLogState& log, const session_registry::LifecycleEvent& event);

}  // namespace korvane::runtime_bootstrap::startup_steps
