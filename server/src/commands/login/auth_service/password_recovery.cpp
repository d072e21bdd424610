#include "commands/login/auth_service/password_recovery.hpp"

#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/login/auth_service/store_jobs.hpp"
#include "name_key.hpp"

namespace korvane::login_auth {
namespace {

login::AuditActionOutcome audit_outcome_of(RecoveryOutcome outcome) {
  switch (outcome) {
    case RecoveryOutcome::Issued: return login::AuditActionOutcome::Success;
    case RecoveryOutcome::UnknownTarget:
    case RecoveryOutcome::NotPermitted:
    case RecoveryOutcome::NoAddress:
    case RecoveryOutcome::SmtpUnconfigured: return login::AuditActionOutcome::Rejected;
    case RecoveryOutcome::SendFailed:
    case RecoveryOutcome::NotCommitted: return login::AuditActionOutcome::Failure;
  }
  return login::AuditActionOutcome::Failure;
}

}  // namespace

std::string_view recovery_refusal_word(RecoveryRefusal refusal) {
  return refusal == RecoveryRefusal::NotConfigured ? "not configured" : "unavailable";
}

rt::Awaitable<std::expected<RecoveryOutcome, RecoveryRefusal>> request_password_recovery(
    const LoginAuthService& service, handler_slot::HandlerSlotScope* scope, PasswordRecoveryRequest request) {
  std::shared_ptr<const PasswordRecoveryService> recovery = service.password_recovery();
  if (!recovery) co_return std::unexpected(RecoveryRefusal::NotConfigured);
  if (service.job_limit()->is_closed()) co_return std::unexpected(RecoveryRefusal::Unavailable);
  auto job = [database = service.database(), recovery, key = encoding::lowercase_chars(request.user_name),
              actor = request.actor] { return recovery->run_password_recovery_job(database, key, actor); };
  auto outcome = co_await handler_slot::release_handler_slot_while(scope, detail::run_job(std::move(job)));
  if (!outcome) co_return std::unexpected(RecoveryRefusal::Unavailable);
  // The mailed temporary password travels to the linked servers with the account's address.
  if (*outcome == RecoveryOutcome::Issued && service.account_changes()) service.account_changes()(request.user_name, true);
  if (request.audit != nullptr) {
    request.audit->record_audit_action(request.actor, kPasswordRecoveryAction, request.user_name,
                                       audit_outcome_of(*outcome), 0);
  }
  co_return *outcome;
}

}  // namespace korvane::login_auth
