#pragma once
// The two records one unregistered-login observation becomes, before they are handed on.
// Internal to the operation log and its tests.

#include "storage/audit/audit_event_queue.hpp"

#include "state/observability/operation_log/operation_event.hpp"
#include "state/observability/operation_log/unregistered_login.hpp"

namespace korvane::operation_log {

// The audit row is the audit writer's own queued event, its reply channel added when offered.
struct ObservationRecords {
  PendingOperationEvent event;
  audit::QueuedAuditEvent row;
};

}  // namespace korvane::operation_log
