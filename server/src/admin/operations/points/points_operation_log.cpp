#include "admin/operations/points/points_operation_log.hpp"

#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::admin_points {
namespace {

class PointsOperationLog final : public PointAuditRecorder {
 public:
  explicit PointsOperationLog(operation_log::OperationLog log) : log_(std::move(log)) {}
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome) override {
    auto recorded = operation_log::AuditOutcomeCode::Applied;
    if (outcome == AuditOutcome::Rejected) recorded = operation_log::AuditOutcomeCode::Rejected;
    if (outcome == AuditOutcome::Failure) recorded = operation_log::AuditOutcomeCode::Failure;
    operation_log::record_named_audit_action(*log_, actor, action, target, recorded);
  }

 private:
  operation_log::OperationLog log_;
};

}  // namespace

std::shared_ptr<PointAuditRecorder> points_operation_log(operation_log::OperationLog log) {
  if (!log) return nullptr;
  return std::make_shared<PointsOperationLog>(std::move(log));
}

}  // namespace korvane::admin_points
