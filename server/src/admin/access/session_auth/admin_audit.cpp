#include "admin/access/session_auth/admin_audit.hpp"

#include <array>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "admin/listener/http/request_body.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"

namespace korvane::admin_session_auth {

std::string_view audit_outcome_word(AuditOutcome outcome) {
  static constexpr std::array<std::string_view, 4> kWords = {"success", "applied", "rejected", "failure"};
  return kWords[static_cast<std::size_t>(outcome)];
}

rt::Awaitable<void> record_admin_audit(const AdminAuditContext& context, const admin_http::AuthenticatedAdmin& admin,
                                       std::string_view action, std::string target, AuditOutcome outcome,
                                       std::optional<bool> state) {
  if (!context.log) co_return;
  const std::string actor = admin.actor();
  const std::string action_text(action);
  if (const auto id = admin::parse_uuid(target); id && context.database) {
    auto job = [database = *context.database, account = id->bytes] {
      return accounts::find_registered_username_by_id(database, account);
    };
    auto name = co_await admin_http::run_store_job(std::move(job));
    if (name && *name && **name) target = std::move(***name);
  }
  context.log->record_audit_action(actor, action_text, target, outcome, state);
}

}  // namespace korvane::admin_session_auth
