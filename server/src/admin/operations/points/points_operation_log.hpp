#pragma once
// The operation log behind the point routes' audit recorder. Any thread may call it.

#include <memory>

#include "admin/operations/points/points_routes.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::admin_points {

// None without a log.
std::shared_ptr<PointAuditRecorder> points_operation_log(operation_log::OperationLog log);

}  // namespace korvane::admin_points
