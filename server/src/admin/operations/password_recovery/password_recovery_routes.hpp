#pragma once
// Password recovery for a registered account, as the console drives it: GET, PUT and DELETE
// /api/v1/admin/users/{id}/recovery-email (the one stored address; a change or removal cancels
// a pending reissue) and POST /api/v1/admin/users/{id}/password-reissue (a temporary password
// mailed to that address). Every handler acts for the request's administrator; store steps and
// the reissue run on the blocking pool, and a failed job answers 503
// "password_recovery_unavailable". Changes are audited as "admin.recovery_email.update" and
// reissues as "admin.password.reissue.mailed". The temporary password never reaches a reply,
// an audit record or a log line.

#include <functional>
#include <string_view>
#include <memory>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/access/session_auth/admin_audit.hpp"
#include "protocol/text/key.hpp"
#include "settings/smtp/mail_transport.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_password_recovery {

inline constexpr std::string_view kRecoveryEmailPath = "/api/v1/admin/users/{id}/recovery-email";
inline constexpr std::string_view kPasswordReissuePath = "/api/v1/admin/users/{id}/password-reissue";

struct PasswordRecoveryState {
  db::MainDatabase database;
  admin_session_auth::AdminAuditContext audit;
  std::shared_ptr<smtp_settings_store::MailTransport> transport;
  // The language of reissue mails, as the settings gave it when the routes were built.
  protocol_text::ProtocolLocale mail_locale = protocol_text::ProtocolLocale::JaJp;
  // Told, on the blocking thread that stored it, the name of each account whose temporary
  // password was mailed; may be empty.
  std::function<void(std::string_view user_name)> password_issued;
};

admin_http::Router password_recovery_routes(PasswordRecoveryState state);

}  // namespace korvane::admin_password_recovery
