#pragma once
// The blocking job behind the SMTP settings route's test: picks the password (the request's,
// or else the stored one, but only for the stored host), builds the transport settings and
// hands them to the mail transport. The route runs it on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "secret.hpp"
#include "settings/smtp/mail_transport.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::smtp_settings_store {

// Why a test or a mail was incomplete before anything was sent.
enum class SmtpIncompleteReason : std::uint8_t { HostMissing, UsernameMissing, PasswordMissing };

// The settings of one test request, as sent.
struct SmtpTestRequest {
  std::string host;
  std::uint16_t port = 0;
  SmtpTransportSecurity transport_security = SmtpTransportSecurity::None;
  SmtpAuthMode auth_mode = SmtpAuthMode::None;
  std::string username;
};

// The transport settings (host and username trimmed), or the first missing piece: the host,
// and with username/password the username, then the password.
[[nodiscard]] std::expected<SmtpTransportSettings, SmtpIncompleteReason> build_smtp_transport_settings(
    const SmtpTestRequest& request, bool password_present);

// A non-empty request password is used as it is. Otherwise the stored password is used only
// when the request's trimmed host equals the stored host byte for byte; for any other host the
// test runs without one. None when the stored settings or password could not be read (nothing
// was tried).
[[nodiscard]] std::optional<SmtpOutcome> run_smtp_test_task(const db::MainDatabase& database,
                                                            const SmtpTestRequest& request,
                                                            const protocol::SecretBytes& request_password,
                                                            MailTransport& transport);

}  // namespace korvane::smtp_settings_store
