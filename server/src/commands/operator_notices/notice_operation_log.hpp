#pragma once
// The operation log behind notice delivery: each delivered notice becomes one admin.action
// event with the notice's JSON form under "display". Any task may call it.

#include <memory>

#include "commands/operator_notices/operator_notice.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::operator_notices {

// None without a log.
std::shared_ptr<OperationLog> notice_operation_log(operation_log::OperationLog log);

}  // namespace korvane::operator_notices
