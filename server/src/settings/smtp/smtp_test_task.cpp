#include "settings/smtp/smtp_test_task.hpp"

#include <utility>

#include "settings/smtp/smtp_password.hpp"
#include "unicode_fold.hpp"

namespace korvane::smtp_settings_store {

std::expected<SmtpTransportSettings, std::uint8_t> build_smtp_transport_settings(
    const SmtpTestRequest& request, bool password_present) {
  SmtpTransportSettings settings{
      .host = std::string(encoding::trim_unicode_space(request.host)),
      .port = request.port,
      .transport_security = request.transport_security,
      .auth_mode = request.auth_mode,
      .username = std::string(encoding::trim_unicode_space(request.username)),
  };
  if (settings.host.empty()) return std::unexpected(kSmtpTestHostMissing);
  if (settings.auth_mode == SmtpAuthMode::UsernamePassword) {
    if (settings.username.empty()) return std::unexpected(kSmtpTestUsernameMissing);
    if (!password_present) return std::unexpected(kSmtpTestPasswordMissing);
  }
  return settings;
}

std::uint8_t run_smtp_test_task(const db::MainDatabase& database, const SmtpTestRequest& request,
                                const protocol::SecretBytes& request_password, MailTester& tester) {
  std::optional<protocol::SecretBytes> password;
  if (request_password.empty()) {
    auto stored = load_smtp_password(database);
    if (!stored) return kSmtpTestStoreFailed;  // the error is not the route's to show
    password = std::move(*stored);
  } else {
    password = request_password;
  }
  auto settings = build_smtp_transport_settings(request, password.has_value());
  if (!settings) return settings.error();
  return tester.test(*settings, password);
}

}  // namespace korvane::smtp_settings_store
