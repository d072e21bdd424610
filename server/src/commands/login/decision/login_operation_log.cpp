#include "commands/login/decision/login_operation_log.hpp"

#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::login {
namespace {

class RejectionLog final : public LoginRejectionLog {
 public:
  explicit RejectionLog(operation_log::OperationLog log) : log_(std::move(log)) {}
  std::expected<void, LoginRejectionLogError> record_operation_event(LoginRejectedEvent event) override {
    const auto reason = event.reason <= static_cast<std::uint8_t>(operation_log::LoginRejectReason::Other)
                            ? static_cast<operation_log::LoginRejectReason>(event.reason)
                            : operation_log::LoginRejectReason::Other;
    const auto status = operation_log::record_operation_event(
        *log_, operation_log::LoginRejected{std::move(event.user), std::move(event.client), std::move(event.ip), reason});
    if (status != operation_log::kRecorded) return std::unexpected(LoginRejectionLogError::WriteFailed);
    return {};
  }

 private:
  operation_log::OperationLog log_;
};

class AuditLog final : public LoginAuditLog {
 public:
  explicit AuditLog(operation_log::OperationLog log) : log_(std::move(log)) {}
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditActionOutcome outcome, std::uint64_t) override {
    operation_log::AuditOutcomeCode recorded = operation_log::AuditOutcomeCode::Success;
    if (outcome == AuditActionOutcome::Rejected) recorded = operation_log::AuditOutcomeCode::Rejected;
    if (outcome == AuditActionOutcome::Failure) recorded = operation_log::AuditOutcomeCode::Failure;
    operation_log::record_named_audit_action(*log_, actor, action, target, recorded);
  }

 private:
  operation_log::OperationLog log_;
};

}  // namespace

std::shared_ptr<LoginRejectionLog> login_rejection_log(operation_log::OperationLog log) {
  if (!log) return nullptr;
  return std::make_shared<RejectionLog>(std::move(log));
}

std::shared_ptr<LoginAuditLog> login_audit_log(operation_log::OperationLog log) {
  if (!log) return nullptr;
  return std::make_shared<AuditLog>(std::move(log));
}

}  // namespace korvane::login
