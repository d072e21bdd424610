#include "commands/login/auth_service/password_claim.hpp"

namespace korvane::login_auth {

std::optional<PasswordClaim> password_claim_for(const login::login_outcome::AcceptedRegistered& accepted) {
  if (!accepted.claim) return std::nullopt;
  return PasswordClaim{accepted.claim->kind, accepted.user.id, accepted.user.username, accepted.password,
                       accepted.claim->seen};
}

rt::Awaitable<void> claim_login_password(ClaimContext context, PasswordClaim claim) {
  const bool cryptid = claim.kind == login::PasswordClaimKind::FacenapCryptid;
  if (context.service == nullptr || (cryptid && !context.cryptid_login_enabled)) co_return;
  const std::string user_name = claim.user_name;
  ClaimOutcome outcome = std::unexpected(ClaimFailure::Infrastructure);
  if (cryptid) {
    outcome = co_await claim_facenap_cryptid_password(*context.service, context.scope, claim.account_id,
                                                      std::move(claim.password), std::move(claim.seen));
  } else {
    outcome = co_await claim_null_password(*context.service, context.scope, claim.account_id,
                                           std::move(claim.password), std::move(claim.seen));
  }
  const std::string_view action = cryptid ? kCryptidClaimAction : kNullPasswordClaimAction;
  if (!outcome) {
    *context.diagnostics << (cryptid ? "KORVANE_FACENAP_CRYPTID_CLAIM_DEGRADED "
                                     : "KORVANE_NULL_PASSWORD_CLAIM_DEGRADED ")
                         << claim_failure_word(outcome.error()) << '\n';
    if (context.audit) {
      context.audit->record_audit_action(user_name, action, user_name, login::AuditActionOutcome::Rejected, 0);
    }
    co_return;
  }
  if (*outcome == accounts::ClaimResult::Unchanged) co_return;
  if (context.audit) {
    context.audit->record_audit_action(user_name, action, user_name, login::AuditActionOutcome::Success, 0);
  }
  if (context.queue_account_sync) context.queue_account_sync(user_name);
}

}  // namespace korvane::login_auth
