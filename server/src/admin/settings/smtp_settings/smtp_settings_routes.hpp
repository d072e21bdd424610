#pragma once
// The outgoing-mail server as the console edits it: GET and PUT /api/v1/admin/settings/smtp
// (no revision: a PUT replaces the settings) and POST /api/v1/admin/settings/smtp/test, which
// tries a connection with the document's values and answers an outcome word. The password is
// never answered; the stored one is only ever sent to the host it was stored for. Store work and
// the test run on the blocking pool; at most one test runs at a time in the whole server (a
// second is answered 429 at once). Changes and tests are audited as "admin.smtp.update" and
// "admin.smtp.test".

#include <memory>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/access/session_auth/admin_audit.hpp"
#include "settings/smtp/mail_transport.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_smtp_settings {

inline constexpr std::string_view kSmtpSettingsPath = "/api/v1/admin/settings/smtp";
inline constexpr std::string_view kSmtpTestPath = "/api/v1/admin/settings/smtp/test";

struct SmtpRouteState {
  db::MainDatabase database;
  admin_session_auth::AdminAuditContext audit;
  std::shared_ptr<smtp_settings_store::MailTransport> transport;
};

admin_http::Router smtp_settings_routes(SmtpRouteState state);

}  // namespace korvane::admin_smtp_settings
