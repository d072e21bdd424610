#pragma once
// The two records one unregistered-login observation becomes, before they are handed on.
// Internal to the operation log and its tests.

#include <string>

#include "state/observability/operation_log/operation_event.hpp"
#include "state/observability/operation_log/unregistered_login.hpp"

namespace korvane::operation_log {

struct AuditRow {
  std::string occurred_at;
  std::string actor;
  std::string action;
  std::string target;
  std::string outcome;
  std::string details_json;
};

struct ObservationRecords {
  PendingOperationEvent event;
  AuditRow row;
};

}  // namespace korvane::operation_log
