#include "settings/smtp/smtp_test_task.hpp"

#include <utility>

#include "settings/smtp/smtp_password.hpp"
#include "settings/smtp/smtp_settings.hpp"
#include "unicode_fold.hpp"

namespace korvane::smtp_settings_store {

std::expected<SmtpTransportSettings, SmtpIncompleteReason> build_smtp_transport_settings(
    const SmtpTestRequest& request, bool password_present) {
  SmtpTransportSettings settings{
      .host = std::string(encoding::trim_unicode_space(request.host)),
      .port = request.port,
      .transport_security = request.transport_security,
      .auth_mode = request.auth_mode,
      .username = std::string(encoding::trim_unicode_space(request.username)),
  };
  if (settings.host.empty()) return std::unexpected(SmtpIncompleteReason::HostMissing);
  if (settings.auth_mode == SmtpAuthMode::UsernamePassword) {
    if (settings.username.empty()) return std::unexpected(SmtpIncompleteReason::UsernameMissing);
    if (!password_present) return std::unexpected(SmtpIncompleteReason::PasswordMissing);
  }
  return settings;
}

std::optional<SmtpOutcome> run_smtp_test_task(const db::MainDatabase& database, const SmtpTestRequest& request,
                                              const protocol::SecretBytes& request_password,
                                              MailTransport& transport) {
  std::optional<protocol::SecretBytes> password;
  if (!request_password.empty()) {
    password = request_password;
  } else {
    auto stored = load_smtp_settings(database);
    if (!stored) return std::nullopt;
    if (!smtp_host_changed(request.host, stored->host)) {
      auto kept = load_smtp_password(database);
      if (!kept) return std::nullopt;
      password = std::move(*kept);
    }
  }
  auto settings = build_smtp_transport_settings(request, password.has_value());
  if (!settings) return SmtpOutcome::Incomplete;
  return transport.test_connection(*settings, password);
}

}  // namespace korvane::smtp_settings_store
